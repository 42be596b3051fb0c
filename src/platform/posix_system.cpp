// The services on a POSIX system. The only file besides the Windows layer
// that includes operating-system headers.
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat
#include <cstdlib>
#include <cstring>

#include "platform/system.h"
#include "platform/unique_number.h"

namespace hanpat::platform {
namespace {

struct ErrnoRow {
  int error;
  int failure;
};

/// errno values and the MS-DOS failure numbers they stand for; anything not
/// listed is a general failure.
constexpr ErrnoRow kErrnoTable[] = {
    {ENOENT, kFileNotFound},
    {ENXIO, kFileNotFound},        // a device or pipe with nobody at the other end
    {ENODEV, kFileNotFound},       // a device with no driver behind it
    {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kAccessDenied},
    {EISDIR, kAccessDenied},
    {EBADF, kInvalidHandle},
    {ESTALE, kInvalidHandle},      // a network file that the server no longer knows
    {ENOMEM, kNoMemory},
    {EXDEV, kNotSameDevice},
    {EIO, kGeneralFailure},
    {EBUSY, kSharingViolation},    // a mount point, such as a bind-mounted file
    {ETXTBSY, kSharingViolation},  // a program being run
    {EAGAIN, kLockViolation},      // a file another program holds a lease or lock on
    {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},
    {EFBIG, kDiskFull},            // past the file-size limit: as full as a disk
    {EEXIST, kFileExists},
    {EINVAL, kInvalidParameter},
};

int failure_from_errno(int error) {
  for (const ErrnoRow& row : kErrnoTable) {
    if (row.error == error) return row.failure;
  }
  return kGeneralFailure;
}

Outcome from_call(std::int64_t result) {
  if (result < 0) return Outcome::refused(failure_from_errno(errno));
  return Outcome::success(result);
}

/// The length of the folder part of `name`, its last '/' included; 0 when
/// the name has no folder part.
std::size_t folder_length(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - name) + 1;
}

/// The failure of a call on `name` that gave ENOENT: kPathNotFound when
/// its folder is missing too, as MS-DOS tells them apart.
Outcome missing(const char* name) {
  const std::size_t length = folder_length(name);
  char folder[kMaxName];
  if (length == 0 || length >= kMaxName) return Outcome::refused(kFileNotFound);
  std::memcpy(folder, name, length);
  folder[length] = '\0';
  struct stat st;
  if (::stat(folder, &st) != 0) return Outcome::refused(kPathNotFound);
  return Outcome::refused(kFileNotFound);
}

Outcome open_file(int folder, const char* name, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return from_call(fd);
}

/// File systems on which a lock also blocks other handles' reads and
/// writes, this process's own among them.
constexpr unsigned long kLockingFileSystems[] = {
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
};

bool locks_block_writes(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  for (unsigned long type : kLockingFileSystems) {
    if (static_cast<unsigned long>(fs.f_type) == type) return true;
  }
  return false;
}

/// The largest list of attribute names and the largest value Linux keeps.
constexpr std::size_t kAttributeSpace = 65536;

/// The names of `fd`'s extended attributes, NUL after each, in `names`;
/// gives their length, 0 when the file system keeps none, -1 on failure.
/// Their length is asked first: the kernel sets aside as much room as the
/// buffer offered, and most files have none.
ssize_t list_attributes(int fd, char* names) {
  ssize_t length = ::flistxattr(fd, nullptr, 0);
  if (length > 0) {
    length = ::flistxattr(fd, names, std::min(static_cast<std::size_t>(length), kAttributeSpace));
  }
  if (length < 0 && errno == ENOTSUP) return 0;
  return length;
}

/// Where the name after the one at `at` starts in a list of names.
ssize_t next_name(const char* names, ssize_t at) {
  return at + static_cast<ssize_t>(std::strlen(names + at)) + 1;
}

bool listed(const char* names, ssize_t length, const char* name) {
  for (ssize_t at = 0; at < length; at = next_name(names, at)) {
    if (std::strcmp(names + at, name) == 0) return true;
  }
  return false;
}

/// The two passes over a file's attributes: the others, then the access
/// lists.
constexpr bool kAccessListsLast[] = {false, true};

bool is_access_list(const char* name) { return std::strncmp(name, "system.posix_acl_", 17) == 0; }

/// Gives `to` every extended attribute of `from`, the access lists last (a
/// list set earlier would be rewritten by what follows it), and takes from
/// it those that `from` lacks: a new file may have been given an access list
/// inherited from its folder or a label of its own.
Outcome copy_extended_attributes(int from, int to) {
  static char names[kAttributeSpace];
  static char present[kAttributeSpace];
  static char value[kAttributeSpace];
  const ssize_t length = list_attributes(from, names);
  if (length < 0) return from_call(-1);
  for (const bool lists : kAccessListsLast) {
    for (ssize_t at = 0; at < length; at = next_name(names, at)) {
      const char* name = names + at;
      if (is_access_list(name) != lists) continue;
      ssize_t size = ::fgetxattr(from, name, nullptr, 0);
      if (size > 0) {
        size = ::fgetxattr(from, name, value, std::min(static_cast<std::size_t>(size), sizeof value));
      }
      if (size < 0) return from_call(-1);
      if (::fsetxattr(to, name, value, static_cast<std::size_t>(size), 0) != 0) return from_call(-1);
    }
  }
  const ssize_t have = list_attributes(to, present);
  if (have < 0) return from_call(-1);
  for (ssize_t at = 0; at < have; at = next_name(present, at)) {
    if (!listed(names, length, present + at) && ::fremovexattr(to, present + at) != 0) {
      return from_call(-1);
    }
  }
  return Outcome::success(0);
}

/// Gives `to` the inode flags of `from` that a user may set (lsattr's
/// letters). A file system that keeps no flags has none to give.
Outcome copy_inode_flags(int from, int to) {
  int wanted = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0) return Outcome::success(0);
  int have = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) have = 0;
  if (((wanted ^ have) & FS_FL_USER_MODIFIABLE) == 0) return Outcome::success(0);
  int flags = (have & ~FS_FL_USER_MODIFIABLE) | (wanted & FS_FL_USER_MODIFIABLE);
  return from_call(::ioctl(to, FS_IOC_SETFLAGS, &flags));
}

class PosixSystem final : public System {
 public:
  constexpr PosixSystem() = default;

  Outcome open_read(const char* name) override {
    // Without waiting for a pipe's writer: the load finds that such a file
    // has no length and refuses it at once.
    Outcome opened = open_file(AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened.ok() && errno == ENOENT) return missing(name);
    if (!opened.ok()) return opened;
    const int fd = static_cast<int>(opened.value);
    // MS-DOS never opens a directory as a file; neither does hanpat.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Outcome::refused(kAccessDenied);
    }
    // Reads wait for data again, as a file's should; O_NONBLOCK is the only
    // status flag the open set.
    ::fcntl(fd, F_SETFL, 0);
    return opened;
  }

  Outcome identify(const char* name, FileId& id) override {
    struct stat st;
    if (::stat(name, &st) != 0) return errno == ENOENT ? missing(name) : from_call(-1);
    id = FileId{st.st_dev, st.st_ino};
    return Outcome::success(0);
  }

  Outcome real_name(const char* name, char* buffer) override {
    struct stat st;
    // A name that leads nowhere yet is no link: a file may be made there.
    const bool found = ::lstat(name, &st) == 0;
    if (!found && errno != ENOENT) return from_call(-1);
    if (found && S_ISLNK(st.st_mode)) {
      // realpath writes at most PATH_MAX bytes, which kMaxName holds.
      static_assert(kMaxName >= PATH_MAX);
      if (::realpath(name, buffer) == nullptr) return from_call(-1);
      return Outcome::success(static_cast<std::int64_t>(std::strlen(buffer)));
    }
    std::size_t length = std::strlen(name);
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    std::memcpy(buffer, name, length + 1);
    return Outcome::success(static_cast<std::int64_t>(length));
  }

  Outcome open_folder(const char* name, FolderStatus& status) override {
    status.append_only = false;
    char folder[kMaxName];
    const std::size_t length = folder_length(name);
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    if (length == 0) {
      std::memcpy(folder, ".", 2);
    } else {
      std::memcpy(folder, name, length);
      folder[length] = '\0';
    }
    Outcome opened = open_file(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY);
    if (!opened.ok() && errno == EACCES) {
      // A folder that may not be read can still hold the names: its flags
      // stay unknown.
      return open_file(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
    }
    if (!opened.ok() && errno == ENOENT) return Outcome::refused(kPathNotFound);
    if (!opened.ok()) return opened;
    int flags = 0;
    if (::ioctl(static_cast<int>(opened.value), FS_IOC_GETFLAGS, &flags) == 0) {
      status.append_only = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    }
    return opened;
  }

  Outcome open_write_at(Handle folder, const char* leaf) override {
    Outcome opened = open_file(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // The leaf is one name, so a loop can only be the link O_NOFOLLOW refused.
    if (!opened.ok() && errno == ELOOP) return Outcome::refused(kAccessDenied);
    return opened;
  }

  Outcome create_at(Handle folder, const char* leaf, bool hidden) override {
    return open_file(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, hidden ? 0600 : 0666);
  }

  Outcome rename_at(Handle folder, const char* from, const char* to) override {
    return from_call(::renameat(folder, from, folder, to));
  }

  Outcome remove_at(Handle folder, const char* leaf) override {
    return from_call(::unlinkat(folder, leaf, 0));
  }

  Outcome lock(Handle h) override {
    if (locks_block_writes(h)) return Outcome::success(0);
    while (::flock(h, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // ENOLCK, EOPNOTSUPP, or EBADF as NFS gives it for a handle that only
      // reads: the file system takes no lock, and the run goes on without.
      return Outcome::success(0);
    }
    return Outcome::success(1);
  }

  Outcome read(Handle h, void* buffer, std::size_t count, std::int64_t offset) override {
    ssize_t got;
    do {
      got = ::pread(h, buffer, count, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return from_call(got);
  }

  Outcome write(Handle h, const void* data, std::size_t count, std::int64_t offset) override {
    ssize_t put;
    do {
      put = ::pwrite(h, data, count, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return from_call(put);
  }

  Outcome close(Handle h) override {
    // The descriptor is released even when close reports EINTR, so it is
    // never retried.
    return from_call(::close(h));
  }

  Outcome status(Handle h, FileStatus& status) override {
    struct stat st;
    if (::fstat(h, &st) != 0) return from_call(-1);
    status.id = FileId{st.st_dev, st.st_ino};
    status.kind = S_ISREG(st.st_mode)   ? FileKind::regular
                  : S_ISBLK(st.st_mode) ? FileKind::block_device
                                        : FileKind::other;
    status.links = st.st_nlink;
    status.permissions = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.group = st.st_gid;
    if (user_ < 0) user_ = ::geteuid();
    status.foreign_owner = user_ != 0 && st.st_uid != static_cast<uid_t>(user_);
    status.size = st.st_size;
    if (status.kind == FileKind::block_device) {
      // A disk's length is where its end is.
      const off_t end = ::lseek(h, 0, SEEK_END);
      if (end < 0) return from_call(-1);
      status.size = end;
    }
    return Outcome::success(0);
  }

  Outcome sync(Handle h) override {
    // EINVAL: the file system keeps nothing of this file or folder to flush.
    if (::fsync(h) != 0 && errno != EINVAL) return from_call(-1);
    return Outcome::success(0);
  }

  Outcome copy_attributes(Handle from, Handle to) override {
    struct stat st;
    if (::fstat(from, &st) != 0) return from_call(-1);
    // The owner first: a change of owner clears the set-user-ID bits and a
    // program's capabilities, which the mode and the attributes then give
    // back; the mode before the access lists, whose mask it would rewrite.
    if (::fchown(to, st.st_uid, st.st_gid) != 0) return from_call(-1);
    if (::fchmod(to, st.st_mode & 07777) != 0) return from_call(-1);
    Outcome attributes = copy_extended_attributes(from, to);
    if (!attributes.ok()) return attributes;
    return copy_inode_flags(from, to);
  }

  std::uint64_t unique_number() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ticks = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(now.tv_nsec);
    return mix_unique_number(ticks, static_cast<std::uint64_t>(::getpid()));
  }

  void hold_signals() override {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &saved_mask_);
  }

  void release_signals() override { sigprocmask(SIG_SETMASK, &saved_mask_, nullptr); }

  void put_stdout(std::uint8_t byte) override { put(STDOUT_FILENO, byte); }
  bool put_stdout_bytes(const void* data, std::size_t count) override {
    const auto* at = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
      ssize_t put = ::write(STDOUT_FILENO, at + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }
  void put_stderr(std::uint8_t byte) override { put(STDERR_FILENO, byte); }

  bool stderr_is_utf8_terminal() override {
    if (::isatty(STDERR_FILENO) != 1) return false;
    // The variables in the order the C library weighs them for characters.
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      locale = std::getenv(variable);
      if (locale != nullptr && *locale != '\0') break;
    }
    if (locale == nullptr || *locale == '\0') return false;
    // language_TERRITORY.codeset@modifier; a name without a '.' is taken as
    // the character set itself.
    const char* dot = std::strchr(locale, '.');
    const char* codeset = dot == nullptr ? locale : dot + 1;
    char name[6] = {};
    const std::size_t length = std::strcspn(codeset, "@");
    if (length >= sizeof name) return false;
    for (std::size_t i = 0; i < length; ++i) {
      const char c = codeset[i];
      name[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::strcmp(name, "utf-8") == 0 || std::strcmp(name, "utf8") == 0;
  }

  [[noreturn]] void exit(int status) override { std::exit(status); }

 private:
  static void put(int fd, std::uint8_t byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }

  sigset_t saved_mask_{};
  long user_ = -1;  ///< the effective user, once asked
};

constinit PosixSystem host;

}  // namespace

System& host_system() { return host; }

void prepare_process() {
  // Ignored, so that the write fails with EFBIG or EPIPE and hanpat can put
  // the file back and report, or go on: a write to standard error that
  // fails goes unnoticed.
  (void)::signal(SIGXFSZ, SIG_IGN);
  (void)::signal(SIGPIPE, SIG_IGN);
}

}  // namespace hanpat::platform
