// An in-memory stand-in for the host's services. Tests install it with
// use_system() to run hanpat on files that exist only in memory, to refuse
// any chosen call with any failure number, and to read back every call made
// and every byte sent to the two streams.
//
// It models what the save relies on: files have identities and may have
// several names; a handle leads to a file, not to a name, so that a write
// through it reaches the file after a rename; folders are opened and named
// files are reached through them; locks go with the handle that took them,
// and a lock that another handle holds waits, on another thread, until that
// handle is closed. A folder exists when a file marked `directory` has its
// name or a name lies in it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace hanpat::platform {

/// The file services, named as the call log names them.
#define HANPAT_FAKE_OPS(X)                                                                 \
  X(open_read) X(identify) X(open_stream) X(real_name) X(open_folder) X(folder_status)    \
  X(open_write_at) X(open_stream_at) X(create_at) X(rename_at) X(rename_to_free_at)       \
  X(exchange_at) X(remove_at) X(listed_name) X(status_at) X(lock) X(read) X(write)        \
  X(truncate) X(close) X(status) X(sync) X(prepare_copy) X(copy_attributes)               \
  X(read_privileges) X(restore_privileges)

enum class Op {
#define HANPAT_OP_ENUM(name) name,
  HANPAT_FAKE_OPS(HANPAT_OP_ENUM)
#undef HANPAT_OP_ENUM
};

/// Every Op, for tables that walk them all.
inline constexpr Op kAllOps[] = {
#define HANPAT_OP_VALUE(name) Op::name,
    HANPAT_FAKE_OPS(HANPAT_OP_VALUE)
#undef HANPAT_OP_VALUE
};

/// Names the operation the way the call log does.
const char* op_name(Op op);

/// A file held in memory.
struct FakeFile {
  std::vector<std::uint8_t> bytes;
  bool read_only = false;  ///< open_write_at is refused with kAccessDenied
  bool directory = false;  ///< opening it is refused with kAccessDenied
  /// When 0 or more, what status() reports as the size instead of the
  /// bytes' count, so that a test can stand for a file of many gigabytes.
  std::int64_t reported_length = -1;
  FileKind kind = FileKind::regular;
  std::uint32_t permissions = 0644;
  std::uint32_t owner = 1000;
  std::uint32_t group = 1000;
  /// Extended attributes; "security.capability" is a program's capability,
  /// which a write takes away, as it takes the set-ID permission bits.
  std::map<std::string, std::string> attributes;
  std::uint32_t flags = 0;  ///< inode flags
};

/// One call of put_stdout_bytes or put_stderr_bytes.
struct StreamWrite {
  int stream;  ///< 1 for standard output, 2 for standard error
  std::string bytes;
  bool operator==(const StreamWrite&) const = default;
};

/// Thrown by FakeSystem::exit so that a test regains control where the real
/// process would have ended.
struct FakeExit {
  int status;
};

/// Runs `action`, which may end the program through the fake; gives the
/// status it ended with, or 0 when it returned.
template <typename Action>
int exit_status(Action action) {
  try {
    action();
    return 0;
  } catch (const FakeExit& e) {
    return e.status;
  }
}

class FakeSystem final : public System {
 public:
  FakeSystem();

  /// The file that `name` leads to, a symbolic link followed; a new, empty
  /// one under that name when there is none.
  FakeFile& file(const std::string& name);
  /// Gives the file that `existing` names the further name `name`.
  void link(const std::string& existing, const std::string& name);
  /// Whether `name` names a file (a symbolic link not followed).
  bool exists(const std::string& name) const { return names.count(name) != 0; }
  /// Whether the file that `name` names is locked now.
  bool locked(const std::string& name) const;

  /// Makes the `occurrence`-th call (counted from 1) of `op` fail with
  /// `failure`, without any other effect: a refused write writes nothing, a
  /// refused close still releases the handle.
  void refuse(Op op, int failure, int occurrence = 1);

  /// Makes the call at `index` (counted from 0 over all file calls, as in
  /// `calls`) fail with `failure`, as refuse() does.
  void refuse_call(std::size_t index, int failure);

  /// Makes the write at `index` (counted as for refuse_call) store only its
  /// first `stored` bytes and give that count, and the next write through
  /// the same handle, which continues it, fail with `failure`: a write that
  /// the disk cuts short. With `stored` 0 the write itself fails.
  void tear_call(std::size_t index, std::size_t stored, int failure);

  /// Makes the write at `index` (counted as for refuse_call) store nothing
  /// and give 0 without a failure, as a system with no room may.
  void take_nothing_call(std::size_t index);

  /// Runs `action` when the call at `index` (counted as for refuse_call)
  /// begins, before it has any effect: a test's way to change the files
  /// between two calls, as another process could.
  void before_call(std::size_t index, std::function<void()> action);

  /// Lets files grow by only `bytes` more bytes in all (bytes written over a
  /// file's own bytes take no room); as on a full disk, a write beyond that
  /// stores what fits and gives that count, and one of which nothing fits
  /// fails with kDiskFull.
  void limit_room(std::size_t bytes);

  using System::open_read;
  Outcome open_read(const char* name, FileStatus& status) override;
  Outcome identify(const char* name, FileId& id) override;
  Outcome open_stream(const char* name) override;
  Outcome real_name(const char* name, char* buffer) override;
  Outcome open_folder(const char* name) override;
  Outcome folder_status(Handle folder, FolderStatus& status) override;
  Outcome open_write_at(Handle folder, const char* leaf) override;
  Outcome open_stream_at(Handle folder, const char* leaf) override;
  Outcome create_at(Handle folder, const char* leaf, bool hidden) override;
  Outcome rename_at(Handle folder, const char* from, const char* to) override;
  Outcome rename_to_free_at(Handle folder, const char* from, const char* to) override;
  Outcome exchange_at(Handle folder, const char* a, const char* b) override;
  Outcome remove_at(Handle folder, const char* leaf) override;
  Outcome listed_name(Handle folder, const char* leaf, char* buffer) override;
  Outcome status_at(Handle folder, const char* leaf, FileStatus& status) override;
  Outcome lock(Handle h) override;
  Outcome read(Handle h, void* buffer, std::size_t count, std::int64_t offset) override;
  Outcome write(Handle h, const void* data, std::size_t count, std::int64_t offset) override;
  Outcome truncate(Handle h, std::int64_t length) override;
  Outcome close(Handle h) override;
  Outcome status(Handle h, FileStatus& status) override;
  Outcome sync(Handle h) override;
  Outcome prepare_copy(Handle from, Handle to, CopyFacts& facts) override;
  Outcome copy_attributes(Handle from, const FileStatus& file, Handle to,
                          const CopyFacts& facts) override;
  Outcome read_privileges(Handle h, std::uint32_t permissions, Privileges& privileges) override;
  Outcome restore_privileges(Handle h, const Privileges& privileges) override;
  std::uint64_t unique_number() override;
  void hold_signals() override;
  void release_signals() override;
  bool put_stdout_bytes(const void* data, std::size_t count) override;
  bool put_stderr_bytes(const void* data, std::size_t count) override;
  bool stderr_is_utf8_terminal() override { return utf8_terminal; }
  [[noreturn]] void exit(int status) override;

  /// Every name of a file and the number of the file it names.
  std::map<std::string, std::uint64_t> names;
  /// The files by number.
  std::map<std::uint64_t, FakeFile> files;
  /// Symbolic links: a name and the name it leads to.
  std::map<std::string, std::string> symlinks;
  /// The links that the system keeps for a process's open files, as
  /// /proc/self/fd/N: a name and the number of the file it leads to, which
  /// need have no name. identify and open_stream follow one; real_name
  /// gives where it points, "pipe:[N]" in its folder, which names nothing.
  std::map<std::string, std::uint64_t> open_file_links;
  /// Folders ("" for the working folder, else ending in '/') in which
  /// create_at is refused with kAccessDenied.
  std::set<std::string> read_only_folders;
  /// Folders whose entries may be added but not renamed or removed
  /// (kAccessDenied), as folder_status reports.
  std::set<std::string> append_only_folders;
  /// Folders that may not be read and whose flags folder_status cannot tell.
  std::set<std::string> unreadable_folders;
  /// Folders in which a new file cannot be given all that a file carries,
  /// as folder_status reports.
  std::set<std::string> copy_losing_folders;
  /// Folders on a file system that cannot switch a copy in safely, as
  /// folder_status reports; exchange_at is refused there (kNotSupported).
  std::set<std::string> exchangeless_folders;
  /// Folders whose file system folds case, as folder_status reports: the save
  /// then asks listed_name for the name's spelling.
  std::set<std::string> case_folding_folders;
  /// Owners and groups that copy_attributes cannot give a file: it is
  /// refused with kAccessDenied for them; status() calls such an owner
  /// foreign, and restore_privileges() gives such an owner's file nothing
  /// back, as a writer that is not the owner may not.
  std::set<std::uint32_t> foreign_ids;
  /// Extended attributes that copy_attributes cannot give a file: it is
  /// refused with kAccessDenied for them.
  std::set<std::string> uncopyable_attributes;
  /// The process may give a file a program's capability (root's privilege).
  /// Without it prepare_copy() refuses a file that has one (kAccessDenied),
  /// as the copy could never be given it, and restore_privileges() gives
  /// none back.
  bool may_set_capabilities = true;
  /// lock() finds a file system that takes no lock.
  bool no_locks = false;
  /// exchange_at() finds a file system that cannot exchange (kNotSupported).
  bool no_exchange = false;
  std::string out;  ///< every byte sent to standard output
  std::string err;  ///< every byte sent to standard error
  /// Every call that sent bytes to a stream, in order: the stream (1 for
  /// standard output, 2 for standard error) and the bytes it sent.
  std::vector<StreamWrite> writes;
  /// How many of `writes` had been made when exit() was called.
  std::size_t writes_at_exit = 0;
  bool utf8_terminal = false;  ///< what stderr_is_utf8_terminal answers
  /// Every file call in order, as "op argument": "open_read FONT.pat",
  /// "write 64", "close".
  std::vector<std::string> calls;
  /// For each of `calls`, whether signals were held back then.
  std::vector<bool> signals_held;
  /// Whether signals are held back now.
  bool holding_signals() const { return holding_; }
  /// How many handles are open now.
  std::size_t open_handles() const { return handles_.size(); }

 private:
  struct OpenFile {
    bool folder = false;
    std::string folder_name;  ///< for a folder: its name, ending in '/' or ""
    std::uint64_t number = 0; ///< for a file: which
    bool writable = false;
    std::int64_t position = 0;  ///< where a write at offset -1 goes, and the handle then stands
  };
  struct Refusal {
    Op op;
    int failure;
    int occurrence;
  };
  struct Tear {
    std::size_t stored;
    int failure;
  };

  /// What lets one thread wait for a lock that another releases; shared by
  /// the copies of a fake, which then take turns.
  struct Waiting {
    std::mutex mutex;
    std::condition_variable released;
  };

  /// Logs a call that sent `count` bytes to `stream` and adds them to what
  /// the stream `received`.
  bool record_write(int stream, std::string& received, const void* data, std::size_t count);
  /// Logs a call of `op` and gives the failure injected for it, or 0.
  int begin(Op op, const std::string& argument);
  /// The name that `name` leads to through the symbolic links, at most
  /// kMostLinks of them.
  std::string follow(const std::string& name) const;
  /// The number of the file that `name` leads to, through symbolic links
  /// and open_file_links; false when it leads to none.
  bool reached(const std::string& name, std::uint64_t& number) const;
  /// Whether `name` leads through more links than a name may (a loop).
  bool loops(const std::string& name) const;
  OpenFile* find(Handle h);
  /// Whether `folder` (ending in '/', or "" for the working folder) exists.
  bool folder_exists(const std::string& folder) const;
  /// The failure for a name that leads to no file: its folder's absence or
  /// the file's.
  Outcome missing(const std::string& name) const;
  /// The folder handle `h`'s name joined with `leaf`; false when `h` is no
  /// folder.
  bool in_folder(Handle h, const char* leaf, std::string& name, std::string& folder);
  Outcome open_number(std::uint64_t number, bool writable);
  /// open_read and open_stream, logged as `op`.
  Outcome open_named(Op op, const char* name, bool writable);
  /// rename_at (`replacing` a file under `to`) and rename_to_free_at, once
  /// logged.
  Outcome move_name(Handle folder, const char* from, const char* to, bool replacing);
  /// open_write_at and open_stream_at, logged as `op`.
  Outcome open_for_writing(Op op, Handle folder, const char* leaf);
  /// What status() and status_at() tell of the file `number`.
  FileStatus status_of(std::uint64_t number);
  std::uint64_t links_of(std::uint64_t number) const;

  std::shared_ptr<Waiting> waiting_ = std::make_shared<Waiting>();
  std::map<Handle, OpenFile> handles_;
  std::map<std::uint64_t, Handle> locks_;
  std::vector<Refusal> refusals_;
  std::map<std::size_t, int> call_refusals_;
  std::map<std::size_t, Tear> tears_;
  std::set<std::size_t> nothing_taken_;
  /// Handles whose last write was torn, and the failure their next meets.
  std::map<Handle, int> torn_handles_;
  std::map<std::size_t, std::function<void()>> actions_;
  std::map<Op, int> counts_;
  Handle next_handle_ = 5;
  std::uint64_t next_number_ = 1;
  std::uint64_t next_unique_ = 1;
  bool holding_ = false;
  bool room_limited_ = false;
  std::size_t room_ = 0;
};

}  // namespace hanpat::platform
