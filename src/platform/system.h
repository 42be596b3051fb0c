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

/// What the save needs to know of an open file to replace it by another
/// that users see as the same.
struct FileStatus {
  bool regular;              ///< a plain file, not a device, pipe or the like
  std::uint64_t links;       ///< how many names the file has
  std::uint32_t permissions; ///< the permission bits, as the host gives them
  std::uint32_t owner;       ///< the owning user, as the host numbers it
  std::uint32_t group;       ///< the owning group, as the host numbers it
  std::int64_t size;         ///< the length in bytes
};

/// The longest name that real_name and create_beside give back, its NUL
/// included.
inline constexpr std::size_t kMaxName = 4096;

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
  /// Fills `status` for the open file.
  virtual Outcome status(Handle h, FileStatus& status) = 0;
  /// Flushes what was written to the file to the disk.
  virtual Outcome sync(Handle h) = 0;

  /// Stores in `buffer` (kMaxName bytes) the name of the file that `name`
  /// stands for: `name` itself, or where a symbolic link leads. Gives the
  /// length.
  virtual Outcome real_name(const char* name, char* buffer) = 0;
  /// Creates a new, hidden file in the folder of `target`, under a name that
  /// no user's file has, exclusively and with no access for anyone but its
  /// owner, open for writing; stores its name in `buffer` (kMaxName bytes).
  /// Gives the handle. Refused with kAccessDenied when the folder may not be
  /// written.
  virtual Outcome create_beside(const char* target, char* buffer) = 0;
  /// Gives the open file the owner, group and permission bits of `from`, in
  /// that order. Refused with kAccessDenied when the process may not.
  virtual Outcome copy_owner_and_mode(Handle h, const FileStatus& from) = 0;
  /// Renames `from` to `to`, replacing `to` in one step.
  virtual Outcome rename(const char* from, const char* to) = 0;
  /// Removes the named file.
  virtual Outcome remove(const char* name) = 0;
  /// Flushes the folder that holds `name` to the disk, so that a rename in
  /// it lasts.
  virtual Outcome sync_folder_of(const char* name) = 0;
  /// One byte to standard output; the outcome is not examined.
  virtual void put_stdout(std::uint8_t byte) = 0;
  /// `count` bytes to standard output at once, for programs that print much;
  /// gives false when not every byte could be written.
  virtual bool put_stdout_bytes(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < count; ++i) put_stdout(bytes[i]);
    return true;
  }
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
