// The operating-system services that hanpat needs, behind one small
// interface. Every other folder reaches the machine only through here, so
// the real implementation can be exchanged for the in-memory fake that the
// tests use to refuse any operation and to record every call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hanpat::platform {

/// An open file or folder. Values below 0 are never handed out.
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
  kSharingViolation = 32,
  kLockViolation = 33,
  kDiskFull = 39,
  kNotSupported = 50,  ///< the file system has no such operation
  kFileExists = 80,
  kInvalidParameter = 87,
};

/// Every failure number that the Linux layer and the fake give, for tables
/// that must know each of them. The Win32 layer gives these for the errors
/// its table names and passes any other Win32 error on as its own number
/// (below 88 they are MS-DOS's own), so a table must also take a number
/// that is not listed here.
inline constexpr Failure kAllFailures[] = {
    kFileNotFound,  kPathNotFound,     kTooManyOpenFiles, kAccessDenied, kInvalidHandle,
    kNoMemory,      kNotSameDevice,    kGeneralFailure,   kSharingViolation, kLockViolation,
    kDiskFull,      kNotSupported,     kFileExists,       kInvalidParameter,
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

/// Which file a handle or a name leads to: two are the same file exactly
/// when both numbers are equal.
struct FileId {
  std::uint64_t device;
  std::uint64_t number;
  bool operator==(const FileId&) const = default;
};

/// The kinds of file that the load and the save tell apart.
enum class FileKind {
  regular,       ///< a plain file
  block_device,  ///< a disk, which has a length but no names of its own
  folder,        ///< a folder, which holds names
  other,         ///< a pipe, a terminal, a symbolic link or the like: no length to be had
};

/// What the load and the save need to know of an open file.
struct FileStatus {
  FileId id;
  FileKind kind;
  std::uint64_t links;       ///< how many names the file has
  std::uint32_t permissions; ///< the permission bits, as the host gives them
  /// The owner is another user than this process's, and the process may not
  /// give a file to another user: a new file could not be given the owner.
  bool foreign_owner;
  std::int64_t size;         ///< the length in bytes, in 64 bits
  std::uint32_t owner;       ///< the owner's user number (0 where the host has none)
  std::uint32_t group;       ///< the group's number (0 where the host has none)
};

/// What the save needs to know of the folder that holds its file.
struct FolderStatus {
  /// Entries may be added but never renamed or removed (append-only or
  /// immutable).
  bool append_only;
  /// The folder may not be read and its flags could not be had otherwise:
  /// it may be append-only.
  bool flags_unknown;
  /// A new file made here cannot be given all that a file carries (under
  /// Wine, its Unix owner, group, mode and extended attributes).
  bool copies_lose_attributes = false;
  /// The folder's file system cannot switch a copy in safely: it exchanges
  /// no two names, answers a file's identity from its name rather than from
  /// the file (FUSE, bindfs), or renames over a file that is held open in
  /// two steps of its own with a moment of no file between (FUSE's hidden
  /// name, NFS's silly rename); FUSE, NFS, CIFS/SMB and the like.
  bool cannot_exchange = false;
  /// The folder's file system folds the case of names (FAT, exFAT, NTFS,
  /// SMB, Windows, ext4's case-folding folders): a name in one spelling may
  /// find an entry listed in another.
  bool folds_case = false;
};

/// The further fields of a file that a file system may keep beside its
/// inode flags (Linux's FS_IOC_FSGETXATTR): flags, hints and project.
struct FileFields {
  std::uint32_t flags;
  std::uint32_t extent_size;
  std::uint32_t project;
  std::uint32_t copy_on_write_extent_size;
};

/// What prepare_copy read of a file and of its empty copy, which
/// copy_attributes then gives without asking again. Each host fills what it
/// keeps; Windows keeps none of it.
struct CopyFacts {
  bool has_flags = false;       ///< the file system keeps inode flags
  std::uint32_t file_flags = 0;
  std::uint32_t copy_flags = 0; ///< the copy's, as prepare_copy left them
  bool has_fields = false;      ///< the file system keeps further fields
  FileFields file_fields{};
  FileFields copy_fields{};     ///< the copy's, as prepare_copy left them
  /// The file carries extended attributes; where it carries none,
  /// copy_attributes does not list the file's.
  bool has_attributes = true;
};

/// What makes a program run with privileges that its user lacks, and what
/// the kernel takes from a file when it is written without them: the
/// set-user-ID and set-group-ID bits and a capability.
struct Privileges {
  std::uint32_t set_id_bits;      ///< the set-ID bits among the permission bits
  std::uint32_t capability_size;  ///< the capability's length; 0 when there is none
  std::uint8_t capability[64];    ///< the capability as the file system keeps it
};

/// The longest name that real_name gives back, its NUL included: Linux's
/// PATH_MAX; on Windows the 32,767 UTF-16 units of a long-form name, each
/// of which may take two bytes in the ANSI code page.
#ifdef _WIN32
inline constexpr std::size_t kMaxName = 2 * 32767 + 1;
#else
inline constexpr std::size_t kMaxName = 4096;
#endif

/// Whether replace_at, where exchange_at is refused, still puts a copy in
/// the place of a file in one step that keeps the save's checks: Windows
/// renames the copy's handle over the file. On Linux the file systems that
/// refuse the exchange are those that rename over an open file in steps of
/// their own, and a file there is written in place.
#ifdef _WIN32
inline constexpr bool kReplacesWithoutExchange = true;
#else
inline constexpr bool kReplacesWithoutExchange = false;
#endif

/// The services. Names are NUL-terminated byte strings, passed through
/// unchanged; a `leaf` is one name inside a folder, without any separator.
class System {
 public:
  // Files by name.

  /// Opens an existing file for reading, without waiting for a pipe's
  /// writer and without becoming a terminal's process. A missing file is
  /// refused with kFileNotFound, a name whose folder is missing (or is no
  /// folder) with kPathNotFound, as by every call that takes a name; a
  /// folder with kAccessDenied. Fills `status` for the file opened, as
  /// status() does; a file whose status cannot be had is told as of kind
  /// other, with no length.
  virtual Outcome open_read(const char* name, FileStatus& status) = 0;
  /// The same open, for a caller that needs no status.
  Outcome open_read(const char* name) {
    FileStatus unused{};
    return open_read(name, unused);
  }
  /// The identity of the file that `name` leads to now, a symbolic link
  /// followed.
  virtual Outcome identify(const char* name, FileId& id) = 0;
  /// Opens the existing file that `name` leads to now for writing, symbolic
  /// links followed and with them the links that the system keeps for a
  /// process's open files (/dev/stdout, /proc/self/fd/N), which may lead to
  /// a pipe or a socket that has no name at all: waiting as a shell's
  /// redirection does, a named pipe until a reader has it open, and without
  /// becoming a terminal's process.
  virtual Outcome open_stream(const char* name) = 0;
  /// Stores in `buffer` (kMaxName bytes) the name of the file that `name`
  /// stands for: where a symbolic link leads, or else `name` itself, also
  /// when no file has that name; in either case with '/' for every folder
  /// separator, by which the leaf is told from its folder. Gives the length.
  /// A name too long is refused with kPathNotFound. A link that leads to no
  /// file gives on Linux (and in the fake) the name it leads to, where a
  /// file may be made, as a shell's redirection makes it; Windows refuses
  /// it with the failure of opening what it leads to.
  virtual Outcome real_name(const char* name, char* buffer) = 0;
  /// Opens the folder that holds the file `name` (the part before its last
  /// separator, or the working folder). Gives the folder's handle; a folder
  /// that is missing, or no folder, is refused with kPathNotFound.
  virtual Outcome open_folder(const char* name) = 0;
  /// Opens the folder that holds the file `name` stands for, as open_folder
  /// opens the folder of real_name's name, and stores in `real` (kMaxName
  /// bytes) that file's name, of which the leaf is what follows the last
  /// '/': where a symbolic link leads. A host whose names always fit
  /// kMaxName whole (Windows, and the fake) has real_name and open_folder
  /// do it, and stores real_name's whole name. Linux follows each link from
  /// the folder that holds it, so that a link in a folder of any depth may
  /// have a target of any length the system takes, and stores the leaf
  /// alone. A name that leads nowhere yet gives the folder where a file may
  /// be made. Gives the folder's handle.
  virtual Outcome open_real_folder(const char* name, char* real);
  /// Fills `status` for a folder that open_folder or open_real_folder
  /// opened: its flags, and what its file system can do.
  virtual Outcome folder_status(Handle folder, FolderStatus& status) = 0;

  // Files by leaf in an open folder.

  /// Opens the existing file `leaf` for writing only, without shortening
  /// it. A symbolic link is refused with kAccessDenied, never followed.
  virtual Outcome open_write_at(Handle folder, const char* leaf) = 0;
  /// Opens the existing `leaf`, a pipe, a terminal or another device, for
  /// writing, waiting as a shell's redirection does: a named pipe until a
  /// reader has it open. A symbolic link is refused, never followed.
  virtual Outcome open_stream_at(Handle folder, const char* leaf) = 0;
  /// Creates `leaf`, which must not exist (kFileExists), and opens it for
  /// writing, with the normal permissions or `hidden`: on Linux (and in the
  /// fake) with no access for anyone but its owner; on Windows with the
  /// hidden attribute and, like every new file there, the folder's access
  /// rights.
  virtual Outcome create_at(Handle folder, const char* leaf, bool hidden) = 0;
  /// Renames `from` to `to` in the folder, replacing `to` in one step. A
  /// handle open on either file stays that file's. Windows refuses to
  /// replace a file with one that a handle has open for writing
  /// (kSharingViolation), and may keep a replaced file that a handle holds
  /// open under a name of its own beside until that handle is closed.
  virtual Outcome rename_at(Handle folder, const char* from, const char* to) = 0;
  /// Renames `from` to `to` in the folder where `to` names no file; a name
  /// that holds a file (or a link) is refused with kFileExists, and nothing
  /// changes. One step where the file system refuses in the rename itself;
  /// on a Linux file system that cannot, `to` is looked at just before. A
  /// handle open on `from` stays its file's.
  virtual Outcome rename_to_free_at(Handle folder, const char* from, const char* to) = 0;
  /// Puts `from` in the place of `to`, which must name a file (kFileNotFound
  /// otherwise, and nothing changes), as rename_at does; a file that is
  /// gone from `to` is never brought back under it. A host that cannot
  /// tell a missing `to` within the rename looks at it just before. A host
  /// that moves the old file aside before the new one takes its place
  /// (Windows's ReplaceFileW) moves it to `backup`, a leaf that names no
  /// file, and removes it from there once the new file is in place; when
  /// the new file fails to take the place and the old one cannot go back
  /// under `to` (nor over a file that another program put there
  /// meanwhile), the old file stays under `backup`. Linux and the fake
  /// never use `backup`.
  virtual Outcome replace_at(Handle folder, const char* from, const char* to,
                             const char* backup) {
    (void)backup;
    FileStatus now{};
    Outcome seen = status_at(folder, to, now);
    if (!seen.ok()) return seen;
    return rename_at(folder, from, to);
  }
  /// Exchanges the files that `a` and `b` name, both in one step: each
  /// name then names the other's file, and a handle open on either stays
  /// that file's. Both must exist (kFileNotFound); a file system that cannot
  /// exchange is refused with kNotSupported, and nothing changes.
  virtual Outcome exchange_at(Handle folder, const char* a, const char* b) = 0;
  /// Removes `leaf` from the folder.
  virtual Outcome remove_at(Handle folder, const char* leaf) = 0;
  /// Stores in `buffer` (kMaxName bytes) the spelling under which the folder
  /// lists the entry that `leaf` finds: `leaf` itself where names are told
  /// apart by case; where the file system folds case (FolderStatus tells
  /// where), the entry's own spelling, which may differ from `leaf` in the
  /// case of its letters. Refused when that spelling cannot be known.
  virtual Outcome listed_name(Handle folder, const char* leaf, char* buffer) = 0;
  /// Fills `status` for the file that `leaf` names now; a symbolic link is
  /// not followed, and is told as a file of kind other with its own
  /// identity.
  virtual Outcome status_at(Handle folder, const char* leaf, FileStatus& status) = 0;

  // Open files.

  /// Takes an exclusive lock on the open file, waiting while another handle
  /// (of this process or another) holds one; it goes with the handle's
  /// close. Gives 1 when the file is locked, 0 when it goes without one: its
  /// file system takes no such lock, or (on Linux) it is CIFS/SMB, whose
  /// lock also blocks the reads and writes of other handles, the save's own
  /// among them. Windows may refuse with kLockViolation where its file
  /// system reports one. The caller goes on without a lock whatever this
  /// gives.
  virtual Outcome lock(Handle h) = 0;
  /// Reads up to `count` bytes from `offset` in one call of the system;
  /// gives the number read, which may be fewer than asked (fileio's
  /// read_all continues it), and 0 only at or past the end of the file.
  virtual Outcome read(Handle h, void* buffer, std::size_t count, std::int64_t offset) = 0;
  /// Writes up to `count` bytes at `offset` (where the handle stands when
  /// `offset` is -1, as in a pipe or a terminal) in one call of the system; gives
  /// the number written, which may be fewer than asked, 0 among them, when
  /// the system takes only a part (fileio's write_all continues it).
  virtual Outcome write(Handle h, const void* data, std::size_t count, std::int64_t offset) = 0;
  /// Cuts the open file to `length` bytes, or lengthens it with zeros.
  virtual Outcome truncate(Handle h, std::int64_t length) = 0;
  /// Closes the handle; it is gone even when the close fails.
  virtual Outcome close(Handle h) = 0;
  /// Fills `status` for the open file.
  virtual Outcome status(Handle h, FileStatus& status) = 0;
  /// Flushes what was written to the file, or to the folder's entries, to
  /// the disk.
  virtual Outcome sync(Handle h) = 0;
  /// Gives the new, empty file `to` what a file takes only while it is
  /// empty, as `from` has it (a file system's no-copy-on-write flag, an
  /// extent-size hint, a real-time flag), and makes sure that `from` carries
  /// nothing that this process could never give `to` later (a capability
  /// without the privilege to set one) and that `to` could take the place
  /// of `from` once given all (a folder of another project refuses it).
  /// Refused when any fails; each setting is read back, as some file
  /// systems report success and set nothing. Fills `facts` with what it
  /// read, for copy_attributes. Windows keeps none of these and gives
  /// success, under Wine too: there folder_status reports
  /// `copies_lose_attributes`, and the save makes no copy.
  virtual Outcome prepare_copy(Handle from, Handle to, CopyFacts& facts) = 0;
  /// Gives the file `to`, once its bytes are written (a write clears some of
  /// what this gives), everything else that users see of `from` besides its
  /// bytes and its name, in this order: owner and group, permission bits,
  /// extended attributes (access lists after the others, a capability last,
  /// and none that `from` lacks), then the inode flags and the file
  /// system's further fields (project, copy-on-write extent size). The
  /// owner, group and permission bits are those of `file`, the status of
  /// `from` that the caller holds; the flags and fields those in `facts`, as
  /// prepare_copy filled them for the same two files. Each is read back;
  /// refused when any cannot be given.
  virtual Outcome copy_attributes(Handle from, const FileStatus& file, Handle to,
                                  const CopyFacts& facts) = 0;
  /// Fills `privileges` with what a write may take from the open file, whose
  /// permission bits (as status() gives them) the caller holds in
  /// `permissions`: the set-ID bits are taken from those.
  virtual Outcome read_privileges(Handle h, std::uint32_t permissions,
                                  Privileges& privileges) = 0;
  /// Gives the file back what a write took of `privileges`, as far as this
  /// process may: a writer that does not own the file may not, and that is
  /// no failure. Refused only when the file system fails.
  virtual Outcome restore_privileges(Handle h, const Privileges& privileges) = 0;

  // The process.

  /// A number that differs from one call to the next and, but by a rare
  /// chance, from another process's (on Linux by the clock's nanoseconds
  /// alone, on Windows by the clock and the process's number), for names
  /// that should not collide: a name made of it that is taken after all is
  /// refused by the call that makes it, and the caller asks again. It shows
  /// nothing that the process keeps secret.
  virtual std::uint64_t unique_number() = 0;
  /// Holds back every signal that would end the process and that another
  /// process or the terminal sends (all but those that cannot be held and
  /// the faults that the process's own instructions raise) until
  /// release_signals(); one that arrived meanwhile then takes effect.
  /// Signals ignored at start stay so.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;
  /// `count` bytes to standard output in one call of the system, or in as
  /// many as it takes when the system takes only a part at a time (a pipe
  /// takes up to 4,096 bytes at once, whole); gives false when not every
  /// byte could be written.
  virtual bool put_stdout_bytes(const void* data, std::size_t count) = 0;
  /// The same for standard error.
  virtual bool put_stderr_bytes(const void* data, std::size_t count) = 0;
  /// Whether standard error is a terminal that shows UTF-8: its locale, the
  /// first of LC_ALL, LC_CTYPE and LANG that is set and not empty, names the
  /// character set UTF-8 (or utf8, in any case). Read from the variables
  /// alone, so that no locale data need be installed.
  virtual bool stderr_is_utf8_terminal() = 0;
  /// Ends the process with `status`; never returns.
  [[noreturn]] virtual void exit(int status) = 0;

 protected:
  ~System() = default;
};

/// The host's own services: the one layer, Linux or Win32, that the build
/// chose.
System& host_system();

/// The services in use: the host's own unless a test installed another.
System& system();

/// Installs `replacement` as the services in use and gives the one it
/// replaces, so that a test can put it back.
System* use_system(System* replacement);

/// Sets the process up for a run of the command: a write past a file-size
/// limit, or into a pipe that nobody reads, fails as a write instead of
/// ending the process.
void prepare_process();

}  // namespace hanpat::platform
