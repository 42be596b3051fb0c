// The services on a POSIX system. The only file besides the Windows layer
// that includes operating-system headers.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/beside_name.h"
#include "platform/system.h"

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
    {ENOTDIR, kPathNotFound},
    {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kAccessDenied},
    {ETXTBSY, kAccessDenied},
    {EISDIR, kAccessDenied},
    {EBADF, kInvalidHandle},
    {ENOMEM, kNoMemory},
    {EXDEV, kNotSameDevice},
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

Outcome open_file(const char* name, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return from_call(fd);
}

/// The length of the folder part of `name`, its last '/' included; 0 when
/// the name has no folder part.
std::size_t folder_length(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash == nullptr ? 0 : static_cast<std::size_t>(slash - name) + 1;
}

/// A number that differs from one call to the next and from one process to
/// another, for names that must not collide.
unsigned long long unique_number() {
  static unsigned long long counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<unsigned long long>(now.tv_nsec) << 20) ^
         static_cast<unsigned long long>(now.tv_sec) ^ (++counter << 48);
}

class PosixSystem final : public System {
 public:
  constexpr PosixSystem() = default;

  Outcome open_read(const char* name) override {
    Outcome opened = open_file(name, O_RDONLY);
    if (!opened.ok()) return opened;
    // MS-DOS never opens a directory as a file; neither does hanpat.
    struct stat st;
    int fd = static_cast<int>(opened.value);
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Outcome::refused(kAccessDenied);
    }
    return opened;
  }

  Outcome open_write(const char* name) override { return open_file(name, O_WRONLY); }

  Outcome create(const char* name) override {
    // Exclusive: the create follows a not-found open, and a file that
    // appeared in between is not ours to empty.
    return open_file(name, O_WRONLY | O_CREAT | O_EXCL);
  }

  Outcome read(Handle h, void* buffer, std::size_t count) override {
    auto* at = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t got = ::read(h, at + done, count - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return from_call(-1);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return Outcome::success(static_cast<std::int64_t>(done));
  }

  Outcome write(Handle h, const void* data, std::size_t count) override {
    const auto* at = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
      ssize_t put = ::write(h, at + done, count - done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return from_call(-1);
      // A system that takes nothing and reports no error has no room.
      if (put == 0) return Outcome::refused(kGeneralFailure);
      done += static_cast<std::size_t>(put);
    }
    return Outcome::success(static_cast<std::int64_t>(done));
  }

  Outcome close(Handle h) override {
    // The descriptor is released even when close reports EINTR, so it is
    // never retried.
    return from_call(::close(h));
  }

  Outcome length(Handle h) override {
    struct stat st;
    if (::fstat(h, &st) != 0) return from_call(-1);
    return Outcome::success(static_cast<std::int64_t>(st.st_size));
  }

  Outcome status(Handle h, FileStatus& status) override {
    struct stat st;
    if (::fstat(h, &st) != 0) return from_call(-1);
    status.regular = S_ISREG(st.st_mode);
    status.links = st.st_nlink;
    status.permissions = st.st_mode & 07777;
    status.owner = st.st_uid;
    status.group = st.st_gid;
    status.size = st.st_size;
    return Outcome::success(0);
  }

  Outcome sync(Handle h) override { return from_call(::fsync(h)); }

  Outcome real_name(const char* name, char* buffer) override {
    struct stat st;
    if (::lstat(name, &st) != 0) return from_call(-1);
    if (S_ISLNK(st.st_mode)) {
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

  Outcome create_beside(const char* target, char* buffer) override {
    // Hidden by the name's leading dot.
    const std::size_t folder = folder_length(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
      if (!beside_name(target, folder, unique_number(), buffer)) {
        return Outcome::refused(kPathNotFound);
      }
      Outcome created = open_file(buffer, O_WRONLY | O_CREAT | O_EXCL, 0600);
      // Another file under the same name: choose another name.
      if (!created.ok() && errno == EEXIST) continue;
      return created;
    }
    return Outcome::refused(kGeneralFailure);
  }

  Outcome copy_owner_and_mode(Handle h, const FileStatus& from) override {
    // The owner first: a change of owner clears the set-user-ID bits, which
    // the mode then restores.
    if (::fchown(h, from.owner, from.group) != 0) return from_call(-1);
    return from_call(::fchmod(h, from.permissions & 07777));
  }

  Outcome rename(const char* from, const char* to) override { return from_call(::rename(from, to)); }

  Outcome remove(const char* name) override { return from_call(::unlink(name)); }

  Outcome sync_folder_of(const char* name) override {
    char folder[kMaxName];
    std::size_t length = folder_length(name);
    if (length == 0) {
      std::memcpy(folder, ".", 2);
    } else {
      std::memcpy(folder, name, length);
      folder[length] = '\0';
    }
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return from_call(-1);
    int synced = ::fsync(fd);
    // EINVAL: the file system keeps no folder data to flush.
    int error = errno;
    ::close(fd);
    if (synced != 0 && error != EINVAL) return Outcome::refused(failure_from_errno(error));
    return Outcome::success(0);
  }

  void put_stdout(std::uint8_t byte) override { put(STDOUT_FILENO, byte); }
  bool put_stdout_bytes(const void* data, std::size_t count) override {
    // The file write, which goes on until every byte is out.
    return write(STDOUT_FILENO, data, count).ok();
  }
  void put_stderr(std::uint8_t byte) override { put(STDERR_FILENO, byte); }

  [[noreturn]] void exit(int status) override { std::exit(status); }

 private:
  static void put(int fd, std::uint8_t byte) {
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

constinit PosixSystem host;

}  // namespace

System& host_system() { return host; }

}  // namespace hanpat::platform
