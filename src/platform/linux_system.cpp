// The services on Linux, through the calls of its C library and its own
// (renameat2, statx, the FS_IOC_* flags, O_PATH). The only file besides the
// Windows layer that includes operating-system headers.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat, renameat2
#include <cstdlib>
#include <cstring>
#include <iterator>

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
    {EILSEQ, kPathNotFound},       // a name the file system cannot spell (FUSE exFAT)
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

/// How long a lease's holder may take to let go, as the system is set
/// (fs.lease-break-time, 45 seconds unless changed), in milliseconds.
long lease_break_ms() {
  static long ms = -1;
  if (ms >= 0) return ms;
  ms = 45000;
  const int fd = ::open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[24] = {};
    if (::read(fd, text, sizeof text - 1) > 0) ms = std::strtol(text, nullptr, 10) * 1000;
    ::close(fd);
  }
  return ms;
}

/// How long the process has waited for leases so far, in milliseconds: the
/// load's open and the save's share one allowance.
long lease_waited_ms = 0;

/// Opens without waiting, as open_file does, but waits for a lease: a file
/// that another process holds a lease on (as file servers do) refuses a
/// non-blocking open with EWOULDBLOCK, and the first refusal has already
/// asked the holder to let go, which it must do within the lease-break
/// time. The same open is tried again every few tens of milliseconds until
/// then, and a little longer, counted over every open of the run: a holder
/// that never lets go holds up the whole conversion once, not each open.
Outcome open_past_lease(int folder, const char* name, int flags) {
  Outcome opened = open_file(folder, name, flags);
  if (opened.ok() || errno != EWOULDBLOCK) return opened;
  constexpr long kStepMs = 30;
  constexpr long kMarginMs = 5000;
  while (lease_waited_ms < lease_break_ms() + kMarginMs) {
    const timespec step{0, kStepMs * 1000000};
    ::nanosleep(&step, nullptr);
    lease_waited_ms += kStepMs;
    opened = open_file(folder, name, flags);
    if (opened.ok() || errno != EWOULDBLOCK) return opened;
  }
  return opened;
}

/// The most symbolic links that a name may pass through, as the kernel
/// allows: one more is a loop.
constexpr int kMostLinks = 40;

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

/// File systems on which a copy cannot be switched in safely: FUSE, whose
/// daemons answer identity by path (bindfs) or rename over an open file in
/// two steps (libfuse's ".fuse_hidden" name) and mostly refuse the
/// exchange; NFS, whose silly rename does the same; the SMB clients and the
/// other network file systems, which refuse the exchange and whose servers
/// may see the folder changed underneath.
constexpr unsigned long kExchangelessFileSystems[] = {
    0x65735546,  // FUSE (exfat-fuse, fuse2fs, bindfs, sshfs, ntfs-3g, virtiofs)
    0x6969,      // NFS
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x73757245,  // Coda
};

/// File systems that fold the case of names, so that a name in one
/// spelling finds an entry listed in another.
constexpr unsigned long kCaseFoldingFileSystems[] = {
    0x4D44,      // FAT (vfat, msdos)
    0x2011BAB0,  // exFAT
    0x7366746E,  // NTFS (ntfs3)
    0x65735546,  // FUSE, whose exFAT and NTFS do
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
};

/// Whether the file system type `type` is one of the `N` in `types`.
template <std::size_t N>
bool is_one_of(unsigned long type, const unsigned long (&types)[N]) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

/// Fills what the folder's file system tells of `folder`: whether it can
/// exchange and whether it folds case by its type.
void file_system_facts(int folder, FolderStatus& status) {
  struct statfs fs;
  if (::fstatfs(folder, &fs) != 0) return;
  const auto type = static_cast<unsigned long>(fs.f_type);
  status.cannot_exchange = is_one_of(type, kExchangelessFileSystems);
  status.folds_case = is_one_of(type, kCaseFoldingFileSystems);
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

/// The value of the attribute `name` of `fd` in `value` (kAttributeSpace
/// bytes); gives its length, -1 on failure (ENODATA when there is none).
ssize_t attribute_value(int fd, const char* name, char* value) {
  ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
  if (size > 0) size = ::fgetxattr(fd, name, value, std::min(static_cast<std::size_t>(size), kAttributeSpace));
  return size;
}

constexpr const char kCapability[] = "security.capability";

/// The passes over a file's attributes, in the order they are given: the
/// others, then the access lists (set earlier, a list would be rewritten by
/// the mode), then a capability (which setting anything else may clear).
enum class Pass { others, access_lists, capability };
constexpr Pass kPasses[] = {Pass::others, Pass::access_lists, Pass::capability};

Pass pass_of(const char* name) {
  if (std::strncmp(name, "system.posix_acl_", 17) == 0) return Pass::access_lists;
  if (std::strcmp(name, kCapability) == 0) return Pass::capability;
  return Pass::others;
}

/// Whether `to` has exactly the attributes of `from`, with the same values.
bool same_attributes(int from, int to) {
  static char names[kAttributeSpace];
  static char present[kAttributeSpace];
  static char wanted[kAttributeSpace];
  static char have[kAttributeSpace];
  const ssize_t length = list_attributes(from, names);
  const ssize_t got = list_attributes(to, present);
  if (length < 0 || got < 0) return false;
  for (ssize_t at = 0; at < got; at = next_name(present, at)) {
    if (!listed(names, length, present + at)) return false;
  }
  for (ssize_t at = 0; at < length; at = next_name(names, at)) {
    const ssize_t size = attribute_value(from, names + at, wanted);
    if (size < 0 || attribute_value(to, names + at, have) != size ||
        std::memcmp(wanted, have, static_cast<std::size_t>(size)) != 0) {
      return false;
    }
  }
  return true;
}

/// Gives `to` every extended attribute of `from`, pass by pass, and takes
/// from it those that `from` lacks: a new file may have been given an
/// access list inherited from its folder or a label of its own. `from` is
/// listed only where it `carries` some. `none` tells that neither had any,
/// so that there is nothing to read back.
Outcome copy_extended_attributes(int from, bool carries, int to, bool& none) {
  static char names[kAttributeSpace];
  static char present[kAttributeSpace];
  static char value[kAttributeSpace];
  const ssize_t length = carries ? list_attributes(from, names) : 0;
  if (length < 0) return from_call(-1);
  const ssize_t have = list_attributes(to, present);
  if (have < 0) return from_call(-1);
  none = length == 0 && have == 0;
  for (ssize_t at = 0; at < have; at = next_name(present, at)) {
    if (!listed(names, length, present + at) && ::fremovexattr(to, present + at) != 0) {
      return from_call(-1);
    }
  }
  for (const Pass pass : kPasses) {
    for (ssize_t at = 0; at < length; at = next_name(names, at)) {
      const char* name = names + at;
      if (pass_of(name) != pass) continue;
      const ssize_t size = attribute_value(from, name, value);
      if (size < 0) return from_call(-1);
      if (::fsetxattr(to, name, value, static_cast<std::size_t>(size), 0) != 0) return from_call(-1);
    }
  }
  return Outcome::success(0);
}

/// The inode flags (lsattr's letters) that a file carries to its copy:
/// those a user may set, and those only some file systems have (btrfs's no
/// compression and no copy-on-write, ext4's data journalling, DAX). The
/// rest are the file system's own records of how the file is stored.
constexpr int kCarriedFlags = FS_FL_USER_MODIFIABLE | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL |
                              FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

/// The flags that a file takes only while it has no bytes: btrfs keeps
/// data written before no-copy-on-write as it was, and later refuses or
/// ignores the flag.
constexpr int kEmptyOnlyFlags = FS_NOCOW_FL;

/// The flags that btrfs refuses beside no-copy-on-write, and that a file
/// which has that flag therefore lacks: compression and no compression.
constexpr int kExclusiveOfNoCow = FS_COMPR_FL | FS_NOCOMP_FL;

/// The fields of FS_IOC_FSGETXATTR that a file takes only while it is
/// empty: xfs refuses an extent-size hint or the real-time flag once the
/// file has blocks.
constexpr unsigned kEmptyOnlyXflags = FS_XFLAG_REALTIME | FS_XFLAG_EXTSIZE;
/// Flags that FS_IOC_FSGETXATTR reports but no one sets.
constexpr unsigned kReportedXflags = FS_XFLAG_HASATTR;

/// The seam's fields as FS_IOC_FSGETXATTR gives them.
FileFields fields_of(const struct fsxattr& got) {
  return FileFields{got.fsx_xflags, got.fsx_extsize, got.fsx_projid, got.fsx_cowextsize};
}

struct fsxattr fsxattr_of(const FileFields& fields) {
  struct fsxattr made {};
  made.fsx_xflags = fields.flags;
  made.fsx_extsize = fields.extent_size;
  made.fsx_projid = fields.project;
  made.fsx_cowextsize = fields.copy_on_write_extent_size;
  return made;
}

/// Reads what `from` and `to` carry in their inode flags and in the fields
/// of FS_IOC_FSGETXATTR; `has_flags` and `has_fields` are false where the
/// file keeps none, which leaves nothing to give.
void read_carried(int from, int to, CopyFacts& facts) {
  int file_flags = 0;
  int copy_flags = 0;
  facts.has_flags = ::ioctl(from, FS_IOC_GETFLAGS, &file_flags) == 0;
  if (facts.has_flags && ::ioctl(to, FS_IOC_GETFLAGS, &copy_flags) != 0) copy_flags = 0;
  facts.file_flags = static_cast<std::uint32_t>(file_flags);
  facts.copy_flags = static_cast<std::uint32_t>(copy_flags);
  struct fsxattr file_fields {};
  struct fsxattr copy_fields {};
  facts.has_fields = ::ioctl(from, FS_IOC_FSGETXATTR, &file_fields) == 0;
  if (facts.has_fields && ::ioctl(to, FS_IOC_FSGETXATTR, &copy_fields) != 0) {
    copy_fields = fsxattr{};
  }
  facts.file_fields = fields_of(file_fields);
  facts.copy_fields = fields_of(copy_fields);
}

/// Gives `to`, whose inode flags are `have`, those of `wanted` that are in
/// `mask`, and reads them back into `have`.
Outcome give_inode_flags(int to, int wanted, int& have, int mask) {
  if (((wanted ^ have) & mask) == 0) return Outcome::success(0);
  int flags = (have & ~mask) | (wanted & mask);
  // A copy in a folder whose new files are compressed (or never) has that
  // flag, beside which btrfs refuses no-copy-on-write: it goes first, in a
  // call of its own, as btrfs also refuses the two changed at once.
  if ((flags & ~have & FS_NOCOW_FL) != 0 && (have & kExclusiveOfNoCow) != 0) {
    flags &= ~kExclusiveOfNoCow;
    int cleared = have & ~kExclusiveOfNoCow;
    if (::ioctl(to, FS_IOC_SETFLAGS, &cleared) != 0) return from_call(-1);
  }
  if (::ioctl(to, FS_IOC_SETFLAGS, &flags) != 0) return from_call(-1);
  if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0) return from_call(-1);
  // btrfs takes no-copy-on-write on a file with data, reports success and
  // keeps the file as it was.
  if (((wanted ^ have) & mask) != 0) return Outcome::refused(kAccessDenied);
  return Outcome::success(0);
}

/// The fields of FS_IOC_FSGETXATTR that the copy `to`, whose fields are
/// `have`, is given of `wanted`: with `empty_only`, the extent-size hint and
/// the real-time flag; otherwise every field a caller sets (the flags, the
/// hints, the project). Read back into `have`.
/// The hint is given with its flag, also when the file has neither: xfs
/// refuses a hint without its flag, which a copy in a folder with a hint
/// for its new files has.
Outcome give_file_fields(int to, const struct fsxattr& wanted, struct fsxattr& have,
                         bool empty_only) {
  const unsigned mask = empty_only ? kEmptyOnlyXflags : ~kReportedXflags;
  struct fsxattr given = have;
  given.fsx_xflags = (have.fsx_xflags & ~mask) | (wanted.fsx_xflags & mask);
  given.fsx_extsize = wanted.fsx_extsize;
  if (!empty_only) {
    given.fsx_cowextsize = wanted.fsx_cowextsize;
    given.fsx_projid = wanted.fsx_projid;
  }
  const auto same = [&](const struct fsxattr& a) {
    return a.fsx_xflags == given.fsx_xflags && a.fsx_extsize == given.fsx_extsize &&
           a.fsx_cowextsize == given.fsx_cowextsize && a.fsx_projid == given.fsx_projid;
  };
  if (same(have)) return Outcome::success(0);
  if (::ioctl(to, FS_IOC_FSSETXATTR, &given) != 0) return from_call(-1);
  if (::ioctl(to, FS_IOC_FSGETXATTR, &have) != 0) return from_call(-1);
  if (!same(have)) return Outcome::refused(kAccessDenied);
  return Outcome::success(0);
}

/// Gives `to` what `facts` say `from` carries: the flags in `mask`, and
/// the fields (those only an empty file takes, with `empty_only`); the
/// copy's flags and fields in `facts` become what it then has.
Outcome give_carried(int to, CopyFacts& facts, int mask, bool empty_only) {
  Outcome given = Outcome::success(0);
  if (facts.has_flags) {
    int have = static_cast<int>(facts.copy_flags);
    given = give_inode_flags(to, static_cast<int>(facts.file_flags), have, mask);
    facts.copy_flags = static_cast<std::uint32_t>(have);
  }
  if (given.ok() && facts.has_fields) {
    // The count of extents, which the seam does not carry, no call sets.
    struct fsxattr have = fsxattr_of(facts.copy_fields);
    given = give_file_fields(to, fsxattr_of(facts.file_fields), have, empty_only);
    facts.copy_fields = fields_of(have);
  }
  return given;
}

/// Fills `status` from what fstat or fstatat gave.
void fill_status(const struct stat& st, long user, FileStatus& status) {
  status.id = FileId{st.st_dev, st.st_ino};
  status.kind = S_ISREG(st.st_mode)   ? FileKind::regular
                : S_ISBLK(st.st_mode) ? FileKind::block_device
                : S_ISDIR(st.st_mode) ? FileKind::folder
                                      : FileKind::other;
  status.links = st.st_nlink;
  status.permissions = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.foreign_owner = user != 0 && st.st_uid != static_cast<uid_t>(user);
  status.size = st.st_size;
}

/// The signals that hold_signals() leaves alone: those no process can hold,
/// the faults that the process's own instructions raise (held, they would
/// end it anyway, or hang it), and those that only stop it.
constexpr int kNeverHeld[] = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,
                              SIGTRAP, SIGSYS,  SIGTSTP, SIGTTIN, SIGTTOU};

/// The signal set as the kernel takes it: one bit per signal from 1. The C
/// library's sigprocmask keeps signals 32 and 33 for itself and never holds
/// them, although by default each ends the process; the kernel's own call
/// does.
struct KernelSignals {
  unsigned long bits[(_NSIG - 1) / (8 * sizeof(unsigned long))];
};

void add_signal(KernelSignals& set, int signal) {
  constexpr int kPerWord = 8 * sizeof(unsigned long);
  set.bits[(signal - 1) / kPerWord] |= 1UL << ((signal - 1) % kPerWord);
}

void remove_signal(KernelSignals& set, int signal) {
  constexpr int kPerWord = 8 * sizeof(unsigned long);
  set.bits[(signal - 1) / kPerWord] &= ~(1UL << ((signal - 1) % kPerWord));
}

void set_signal_mask(int how, const KernelSignals* set, KernelSignals* old) {
  (void)::syscall(SYS_rt_sigprocmask, how, set, old, sizeof(KernelSignals::bits));
}

/// Opens the folder `folder`, a name relative to the folder `base` (or
/// AT_FDCWD); a folder that may not be read is opened as a handle that only
/// stands for it.
Outcome open_folder_at(int base, const char* folder) {
  Outcome opened = open_file(base, folder, O_RDONLY | O_DIRECTORY);
  // A folder that may not be read can still hold the names.
  if (!opened.ok() && errno == EACCES) opened = open_file(base, folder, O_PATH | O_DIRECTORY);
  if (!opened.ok() && errno == ENOENT) return Outcome::refused(kPathNotFound);
  return opened;
}

/// Follows the symbolic link `leaf` (kMaxName bytes) in the open `folder`:
/// `leaf` becomes its target's leaf, and `folder`, when the target names
/// another folder, that folder's handle, opened from the link's own folder
/// (or from the root, for an absolute target). The old folder's handle is
/// closed once the new one is open; on failure `folder` stays open.
Outcome follow_link(int& folder, char* leaf) {
  char target[kMaxName];
  const ssize_t got = ::readlinkat(folder, leaf, target, sizeof target);
  if (got < 0) return from_call(-1);
  if (static_cast<std::size_t>(got) >= kMaxName) return Outcome::refused(kPathNotFound);
  target[got] = '\0';
  char* slash = std::strrchr(target, '/');
  if (slash == nullptr) {
    std::memcpy(leaf, target, static_cast<std::size_t>(got) + 1);
    return Outcome::success(0);
  }
  *slash = '\0';
  const char* target_folder = target[0] == '\0' ? "/" : target;
  Outcome opened = open_folder_at(target[0] == '/' || slash == target ? AT_FDCWD : folder,
                                  target_folder);
  if (!opened.ok()) return opened;
  ::close(folder);
  folder = static_cast<int>(opened.value);
  std::memmove(leaf, slash + 1, std::strlen(slash + 1) + 1);
  return Outcome::success(0);
}

class LinuxSystem final : public System {
 public:
  constexpr LinuxSystem() = default;

  Outcome open_read(const char* name, FileStatus& status) override {
    // Without waiting for a pipe's writer: the load finds that such a file
    // has no length and refuses it at once.
    Outcome opened = open_past_lease(AT_FDCWD, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened.ok() && errno == ENOENT) return missing(name);
    if (!opened.ok()) return opened;
    const int fd = static_cast<int>(opened.value);
    // MS-DOS never opens a directory as a file; neither does hanpat.
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Outcome::refused(kAccessDenied);
    }
    // Reads wait for data again, as a file's should; O_NONBLOCK is the only
    // status flag the open set, and a plain file's reads never wait.
    if (!known || !S_ISREG(st.st_mode)) ::fcntl(fd, F_SETFL, 0);
    status = FileStatus{};
    status.kind = FileKind::other;
    status.size = -1;
    if (known && !fill_open_status(fd, st, status).ok()) status.kind = FileKind::other;
    return opened;
  }

  Outcome identify(const char* name, FileId& id) override {
    struct stat st;
    if (::stat(name, &st) != 0) return errno == ENOENT ? missing(name) : from_call(-1);
    id = FileId{st.st_dev, st.st_ino};
    return Outcome::success(0);
  }

  Outcome open_stream(const char* name) override {
    Outcome opened = open_file(AT_FDCWD, name, O_WRONLY | O_NOCTTY);
    if (!opened.ok() && errno == ENOENT) return missing(name);
    return opened;
  }

  Outcome real_name(const char* name, char* buffer) override {
    std::size_t length = std::strlen(name);
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    std::memcpy(buffer, name, length + 1);
    // Link by link, so that a name the kernel takes stays one it takes: a
    // relative target is joined to the folder part of its link's name
    // rather than made absolute, which a folder deeper than PATH_MAX could
    // not be.
    for (int links = 0;; ++links) {
      struct stat st;
      if (::lstat(buffer, &st) != 0) {
        if (errno != ENOENT) return from_call(-1);
        // A name that leads nowhere yet, itself or through links: a file
        // may be made there.
        return Outcome::success(static_cast<std::int64_t>(length));
      }
      if (!S_ISLNK(st.st_mode)) return Outcome::success(static_cast<std::int64_t>(length));
      if (links == kMostLinks) return Outcome::refused(kPathNotFound);
      char target[kMaxName];
      const ssize_t got = ::readlink(buffer, target, sizeof target);
      if (got < 0) return from_call(-1);
      const std::size_t folder = target[0] == '/' ? 0 : folder_length(buffer);
      if (static_cast<std::size_t>(got) >= kMaxName - folder) return Outcome::refused(kPathNotFound);
      std::memcpy(buffer + folder, target, static_cast<std::size_t>(got));
      length = folder + static_cast<std::size_t>(got);
      buffer[length] = '\0';
    }
  }

  Outcome open_folder(const char* name) override {
    char folder[kMaxName];
    const std::size_t length = folder_length(name);
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    if (length == 0) {
      std::memcpy(folder, ".", 2);
    } else {
      std::memcpy(folder, name, length);
      folder[length] = '\0';
    }
    return open_folder_at(AT_FDCWD, folder);
  }

  Outcome open_real_folder(const char* name, char* leaf) override {
    if (std::strlen(name) >= kMaxName) return Outcome::refused(kPathNotFound);
    Outcome opened = open_folder(name);
    if (!opened.ok()) return opened;
    int folder = static_cast<int>(opened.value);
    const char* own = name + folder_length(name);
    std::memmove(leaf, own, std::strlen(own) + 1);
    // Link by link, each target opened from the handle of the folder that
    // holds its link: no name longer than the kernel takes is ever made.
    for (int links = 0;; ++links) {
      struct stat st;
      Outcome failed{};
      if (::fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name that leads nowhere yet, itself or through links: a file
        // may be made there.
        if (errno == ENOENT) return Outcome::success(folder);
        failed = from_call(-1);
      } else if (!S_ISLNK(st.st_mode)) {
        return Outcome::success(folder);
      } else if (links == kMostLinks) {
        failed = Outcome::refused(kPathNotFound);
      } else {
        failed = follow_link(folder, leaf);
        if (failed.ok()) continue;
      }
      ::close(folder);
      return failed;
    }
  }

  Outcome folder_status(Handle folder, FolderStatus& status) override {
    status = FolderStatus{};
    file_system_facts(folder, status);
    // The inode flags answer in one call whether entries may be renamed and
    // whether the folder folds case (ext4's and f2fs's folders that do).
    int flags = 0;
    if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0) {
      status.append_only = (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
      status.folds_case = status.folds_case || (flags & FS_CASEFOLD_FL) != 0;
      return Outcome::success(0);
    }
    // EBADF: a handle that only stands for a folder that may not be read.
    const bool readable = errno != EBADF;
    // statx tells the flags without any right to read the folder, where the
    // file system reports them.
    struct statx attributes {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_TYPE, &attributes) == 0 &&
        (attributes.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
      status.append_only = (attributes.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
      return Outcome::success(0);
    }
    // A folder that may be read and keeps no flags (FUSE gives ENOTTY) may
    // be renamed in; one that may not be read could refuse every rename.
    status.flags_unknown = !readable;
    return Outcome::success(0);
  }

  Outcome open_write_at(Handle folder, const char* leaf) override {
    Outcome opened = open_past_lease(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // The leaf is one name, so a loop can only be the link O_NOFOLLOW refused.
    if (!opened.ok() && errno == ELOOP) return Outcome::refused(kAccessDenied);
    return opened;
  }

  Outcome open_stream_at(Handle folder, const char* leaf) override {
    Outcome opened = open_file(folder, leaf, O_WRONLY | O_NOFOLLOW | O_NOCTTY);
    if (!opened.ok() && errno == ELOOP) return Outcome::refused(kAccessDenied);
    return opened;
  }

  Outcome create_at(Handle folder, const char* leaf, bool hidden) override {
    return open_file(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, hidden ? 0600 : 0666);
  }

  Outcome rename_at(Handle folder, const char* from, const char* to) override {
    return from_call(::renameat(folder, from, folder, to));
  }

  Outcome rename_to_free_at(Handle folder, const char* from, const char* to) override {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return Outcome::success(0);
    if (errno == EEXIST) return Outcome::refused(kFileExists);
    // A file system without the flag gives EINVAL, an old kernel ENOSYS:
    // the name is looked at just before a plain rename there.
    if (errno != EINVAL && errno != ENOSYS) return from_call(-1);
    struct stat st;
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return Outcome::refused(kFileExists);
    if (errno != ENOENT) return from_call(-1);
    return from_call(::renameat(folder, from, folder, to));
  }

  Outcome exchange_at(Handle folder, const char* a, const char* b) override {
    if (::renameat2(folder, a, folder, b, RENAME_EXCHANGE) == 0) return Outcome::success(0);
    // A file system without the exchange (FUSE exFAT, for one) gives EINVAL,
    // an old kernel ENOSYS.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return Outcome::refused(kNotSupported);
    }
    return from_call(-1);
  }

  Outcome remove_at(Handle folder, const char* leaf) override {
    return from_call(::unlinkat(folder, leaf, 0));
  }

  Outcome listed_name(Handle folder, const char* leaf, char* buffer) override {
    const std::size_t length = std::strlen(leaf);
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    // Where names are told apart by case, the leaf is its own spelling.
    FolderStatus facts{};
    file_system_facts(folder, facts);
    int flags = 0;
    if (!facts.folds_case && !(::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 &&
                               (flags & FS_CASEFOLD_FL) != 0)) {
      std::memcpy(buffer, leaf, length + 1);
      return Outcome::success(static_cast<std::int64_t>(length));
    }
    struct stat wanted;
    if (::fstatat(folder, leaf, &wanted, AT_SYMLINK_NOFOLLOW) != 0) return from_call(-1);
    // The one entry that is the same file and differs from `leaf` at most in
    // the case of its letters A to Z; a folder that may not be read, or
    // another difference, leaves the spelling unknown.
    Outcome listing = open_file(folder, ".", O_RDONLY | O_DIRECTORY);
    if (!listing.ok()) return listing;
    DIR* entries = ::fdopendir(static_cast<int>(listing.value));
    if (entries == nullptr) {
      ::close(static_cast<int>(listing.value));
      return from_call(-1);
    }
    int found = 0;
    while (const dirent* entry = ::readdir(entries)) {
      struct stat st;
      if (::strcasecmp(entry->d_name, leaf) != 0 ||
          ::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          st.st_dev != wanted.st_dev || st.st_ino != wanted.st_ino) {
        continue;
      }
      if (++found == 1) std::memcpy(buffer, entry->d_name, std::strlen(entry->d_name) + 1);
    }
    ::closedir(entries);
    if (found != 1) return Outcome::refused(kFileNotFound);
    return Outcome::success(static_cast<std::int64_t>(std::strlen(buffer)));
  }

  Outcome status_at(Handle folder, const char* leaf, FileStatus& status) override {
    struct stat st;
    if (::fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return from_call(-1);
    fill_status(st, effective_user(), status);
    return Outcome::success(0);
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
      put = offset < 0 ? ::write(h, data, count) : ::pwrite(h, data, count, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return from_call(put);
  }

  Outcome truncate(Handle h, std::int64_t length) override {
    int done;
    do {
      done = ::ftruncate(h, static_cast<off_t>(length));
    } while (done != 0 && errno == EINTR);
    return from_call(done);
  }

  Outcome close(Handle h) override {
    // The descriptor is released even when close reports EINTR, so it is
    // never retried.
    return from_call(::close(h));
  }

  Outcome status(Handle h, FileStatus& status) override {
    struct stat st;
    if (::fstat(h, &st) != 0) return from_call(-1);
    return fill_open_status(h, st, status);
  }

  Outcome sync(Handle h) override {
    // EINVAL: the file system keeps nothing of this file or folder to flush.
    if (::fsync(h) != 0 && errno != EINVAL) return from_call(-1);
    return Outcome::success(0);
  }

  Outcome prepare_copy(Handle from, Handle to, CopyFacts& facts) override {
    facts = CopyFacts{};
    read_carried(from, to, facts);
    // xfs and ext4 give a new file the project of a folder that passes its
    // own on, and move no file of another project into such a folder, so a
    // copy given `from`'s could never take its place. A folder that passes
    // on project 0 is not told from one that passes none; the rename then
    // finds it.
    if (facts.has_fields && facts.copy_fields.project != 0 &&
        facts.copy_fields.project != facts.file_fields.project) {
      return Outcome::refused(kNotSameDevice);
    }
    Outcome given = give_carried(to, facts, kEmptyOnlyFlags, true);
    if (!given.ok()) return given;
    // The file's attributes listed once: whether it has any, for
    // copy_attributes, and a capability among them, which this process may
    // not be able to set: tried now, on the empty copy, before its bytes
    // are written, as the copy could never be given it later.
    static char names[kAttributeSpace];
    const ssize_t length = list_attributes(from, names);
    if (length < 0) return from_call(-1);
    facts.has_attributes = length > 0;
    if (!listed(names, length, kCapability)) return Outcome::success(0);
    static char value[kAttributeSpace];
    const ssize_t size = attribute_value(from, kCapability, value);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP ? Outcome::success(0) : from_call(-1);
    return from_call(::fsetxattr(to, kCapability, value, static_cast<std::size_t>(size), 0));
  }

  Outcome copy_attributes(Handle from, const FileStatus& file, Handle to,
                          const CopyFacts& facts) override {
    // The owner, the mode and whether the file has attributes are what the
    // save's look and prepare_copy found a moment before, with only the
    // copy's bytes written since: asked again here they would be no newer
    // for the copy's flush and the switch, which follow. The values of the
    // attributes are read now.
    CopyFacts carried = facts;
    // The owner first: a change of owner clears the set-ID bits and a
    // program's capability, which the mode and the attributes then give
    // back; the mode before the access lists, whose mask it would rewrite.
    if (::fchown(to, file.owner, file.group) != 0) return from_call(-1);
    if (::fchmod(to, file.permissions & 07777) != 0) return from_call(-1);
    bool no_attributes = false;
    Outcome given = copy_extended_attributes(from, facts.has_attributes, to, no_attributes);
    if (given.ok()) given = give_carried(to, carried, kCarriedFlags, false);
    if (!given.ok()) return given;
    // Read back: the kernel drops a set-group-ID bit for a group the process
    // is not in without a word, and a file system may keep less than it was
    // given.
    struct stat copy;
    if (::fstat(to, &copy) != 0) return from_call(-1);
    if (copy.st_uid != file.owner || copy.st_gid != file.group ||
        (copy.st_mode & 07777) != (file.permissions & 07777) ||
        (!no_attributes && !same_attributes(from, to))) {
      return Outcome::refused(kAccessDenied);
    }
    return Outcome::success(0);
  }

  Outcome read_privileges(Handle h, std::uint32_t permissions, Privileges& privileges) override {
    privileges = Privileges{};
    privileges.set_id_bits = permissions & (S_ISUID | S_ISGID);
    const ssize_t size = ::fgetxattr(h, kCapability, privileges.capability, sizeof privileges.capability);
    if (size >= 0) {
      privileges.capability_size = static_cast<std::uint32_t>(size);
    } else if (errno != ENODATA && errno != ENOTSUP) {
      return from_call(-1);
    }
    return Outcome::success(0);
  }

  Outcome restore_privileges(Handle h, const Privileges& privileges) override {
    // A file that had neither has nothing a write could take.
    if (privileges.set_id_bits == 0 && privileges.capability_size == 0) return Outcome::success(0);
    struct stat st;
    if (::fstat(h, &st) != 0) return from_call(-1);
    // EPERM: a writer that does not own the file may not give them back.
    const mode_t mode = (st.st_mode & 07777 & ~(S_ISUID | S_ISGID)) | privileges.set_id_bits;
    if ((st.st_mode & 07777) != mode && ::fchmod(h, mode) != 0 && errno != EPERM) {
      return from_call(-1);
    }
    if (privileges.capability_size > 0 && ::fgetxattr(h, kCapability, nullptr, 0) < 0 &&
        ::fsetxattr(h, kCapability, privileges.capability, privileges.capability_size, 0) != 0 &&
        errno != EPERM) {
      return from_call(-1);
    }
    return Outcome::success(0);
  }

  std::uint64_t unique_number() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const auto ticks = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(now.tv_nsec);
    // The clock alone, in nanoseconds, tells two processes apart but by a
    // rare chance, without a call. Not the random bytes the kernel gives the
    // process: the C library makes its stack guard and pointer guard of
    // them, and a hidden name shows itself to every user of the folder.
    return mix_unique_number(ticks, 0);
  }

  void hold_signals() override {
    KernelSignals held{};
    for (int signal = 1; signal < _NSIG; ++signal) add_signal(held, signal);
    for (int signal : kNeverHeld) remove_signal(held, signal);
    set_signal_mask(SIG_BLOCK, &held, &saved_mask_);
  }

  void release_signals() override { set_signal_mask(SIG_SETMASK, &saved_mask_, nullptr); }

  bool put_stdout_bytes(const void* data, std::size_t count) override {
    return put_all(STDOUT_FILENO, data, count);
  }
  bool put_stderr_bytes(const void* data, std::size_t count) override {
    return put_all(STDERR_FILENO, data, count);
  }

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
  /// Fills `status` for the open file `fd` from its fstat `st`.
  Outcome fill_open_status(int fd, const struct stat& st, FileStatus& status) {
    fill_status(st, effective_user(), status);
    if (status.kind == FileKind::block_device) {
      // A disk's length is where its end is.
      const off_t end = ::lseek(fd, 0, SEEK_END);
      if (end < 0) return from_call(-1);
      status.size = end;
    }
    return Outcome::success(0);
  }

  /// Writes `count` bytes to `fd`, continuing a write that the system cut
  /// short; gives false when not every byte could be written.
  static bool put_all(int fd, const void* data, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
      ssize_t put = ::write(fd, at + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  /// The effective user as the kernel started the process, which hanpat
  /// never changes: the auxiliary vector tells it without a call.
  long effective_user() {
    if (user_ >= 0) return user_;
    errno = 0;
    const unsigned long given = ::getauxval(AT_EUID);
    user_ = errno == 0 ? static_cast<long>(given) : static_cast<long>(::geteuid());
    return user_;
  }

  KernelSignals saved_mask_{};
  long user_ = -1;  ///< the effective user, once asked
};

constinit LinuxSystem host;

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
