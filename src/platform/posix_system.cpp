// The services on a POSIX system. The only file besides the Windows layer
// that includes operating-system headers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

Outcome open_file(const char* name, int flags) {
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return from_call(fd);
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

  void put_stdout(std::uint8_t byte) override { put(STDOUT_FILENO, byte); }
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
