// The operating-system services that hanpat needs, behind one small
// interface. Every other folder reaches the machine only through here, so
// the real implementation can be exchanged for the in-memory fake that the
// tests use to refuse any operation and to record every call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hanpat::platform {

/// An open file. Values below 0 are never handed out.
using Handle = int;

/// MS-DOS failure numbers that the layers above name themselves. Every call
/// reports its failure in these numbers, whatever the host system is, so
/// that one translation table serves every platform.
enum Failure : int {
  kNoFailure = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNoMemory = 8,
  kNotSameDevice = 17,
  kGeneralFailure = 31,
  kInvalidParameter = 87,
};

/// What a call gave: on success `failure` is 0 and `value` holds the handle,
/// the byte count or the length; otherwise `failure` holds the MS-DOS
/// failure number and `value` is -1.
struct Outcome {
  std::int64_t value;
  int failure;

  constexpr bool ok() const { return failure == kNoFailure; }
  static constexpr Outcome success(std::int64_t v) { return {v, kNoFailure}; }
  static constexpr Outcome refused(int f) { return {-1, f}; }
};

/// The services. Names are NUL-terminated byte strings, passed through
/// unchanged.
class System {
 public:
  /// Opens an existing file for reading, positioned at 0. A directory is
  /// refused with kAccessDenied.
  virtual Outcome open_read(const char* name) = 0;
  /// Opens an existing file for writing only, positioned at 0, without
  /// shortening it.
  virtual Outcome open_write(const char* name) = 0;
  /// Creates a new, empty file with the normal permissions and opens it for
  /// writing.
  virtual Outcome create(const char* name) = 0;
  /// Reads up to `count` bytes; gives the number read (0 at the end).
  virtual Outcome read(Handle h, void* buffer, std::size_t count) = 0;
  /// Writes `count` bytes. A write that the system takes only in part is
  /// continued until every byte is written or a call fails; a failure after
  /// a partial write is reported as a failure.
  virtual Outcome write(Handle h, const void* data, std::size_t count) = 0;
  /// Closes the handle; it is gone even when the close fails.
  virtual Outcome close(Handle h) = 0;
  /// The open file's length in bytes, in 64 bits.
  virtual Outcome length(Handle h) = 0;
  /// One byte to standard output; the outcome is not examined.
  virtual void put_stdout(std::uint8_t byte) = 0;
  /// One byte to standard error; the outcome is not examined.
  virtual void put_stderr(std::uint8_t byte) = 0;
  /// Ends the process with `status`; never returns.
  [[noreturn]] virtual void exit(int status) = 0;

 protected:
  ~System() = default;
};

/// The host's own services: the one layer, POSIX or Win32, that the build
/// chose.
System& host_system();

/// The services in use: the host's own unless a test installed another.
System& system();

/// Installs `replacement` as the services in use and gives the one it
/// replaces, so that a test can put it back.
System* use_system(System* replacement);

}  // namespace hanpat::platform
