// An in-memory stand-in for the host's services. Tests install it with
// use_system() to run hanpat on files that exist only in memory, to refuse
// any chosen call with any failure number, and to read back every call made
// and every byte sent to the two streams.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace hanpat::platform {

/// The file services, one value each, in the order of System's methods.
enum class Op {
  open_read,
  open_write,
  create,
  read,
  write,
  close,
  length,
  status,
  sync,
  real_name,
  create_beside,
  copy_owner_and_mode,
  rename,
  remove,
  sync_folder_of,
};

/// Every Op, for tables that walk them all.
inline constexpr Op kAllOps[] = {
    Op::open_read, Op::open_write,    Op::create,
    Op::read,      Op::write,         Op::close,
    Op::length,    Op::status,        Op::sync,
    Op::real_name, Op::create_beside, Op::copy_owner_and_mode,
    Op::rename,    Op::remove,        Op::sync_folder_of,
};

/// Names the operation the way the call log does.
const char* op_name(Op op);

/// A file held in memory.
struct FakeFile {
  std::vector<std::uint8_t> bytes;
  bool read_only = false;  ///< open_write is refused with kAccessDenied
  bool directory = false;  ///< open_read and open_write are refused with kAccessDenied
  /// When 0 or more, what length() reports instead of the bytes' size, so
  /// that a test can stand for a file of many gigabytes.
  std::int64_t reported_length = -1;
  bool regular = true;
  std::uint64_t links = 1;
  std::uint32_t permissions = 0644;
  std::uint32_t owner = 1000;
  std::uint32_t group = 1000;
};

/// Thrown by FakeSystem::exit so that a test regains control where the real
/// process would have ended.
struct FakeExit {
  int status;
};

class FakeSystem final : public System {
 public:
  FakeSystem();

  /// Makes the `occurrence`-th call (counted from 1) of `op` fail with
  /// `failure`, without any other effect: a refused write writes nothing, a
  /// refused close still releases the handle.
  void refuse(Op op, int failure, int occurrence = 1);

  /// Makes the call at `index` (counted from 0 over all file calls, as in
  /// `calls`) fail with `failure`, as refuse() does.
  void refuse_call(std::size_t index, int failure);

  /// Makes the write at `index` (counted as for refuse_call) store only its
  /// first `stored` bytes and then fail with `failure`, as a write that the
  /// disk cuts short does.
  void tear_call(std::size_t index, std::size_t stored, int failure);

  /// Lets files grow by only `bytes` more bytes in all (bytes written over a
  /// file's own bytes take no room); a write beyond that stores what fits
  /// and reports the shorter count, as a full disk does.
  void limit_room(std::size_t bytes);

  Outcome open_read(const char* name) override;
  Outcome open_write(const char* name) override;
  Outcome create(const char* name) override;
  Outcome read(Handle h, void* buffer, std::size_t count) override;
  Outcome write(Handle h, const void* data, std::size_t count) override;
  Outcome close(Handle h) override;
  Outcome length(Handle h) override;
  Outcome status(Handle h, FileStatus& status) override;
  Outcome sync(Handle h) override;
  Outcome real_name(const char* name, char* buffer) override;
  Outcome create_beside(const char* target, char* buffer) override;
  Outcome copy_owner_and_mode(Handle h, const FileStatus& from) override;
  Outcome rename(const char* from, const char* to) override;
  Outcome remove(const char* name) override;
  Outcome sync_folder_of(const char* name) override;
  void put_stdout(std::uint8_t byte) override;
  void put_stderr(std::uint8_t byte) override;
  bool stderr_is_utf8_terminal() override { return utf8_terminal; }
  [[noreturn]] void exit(int status) override;

  std::map<std::string, FakeFile> files;
  /// Symbolic links: a name and the name it leads to.
  std::map<std::string, std::string> symlinks;
  /// Folders ("" for the working folder) in which create_beside is refused.
  std::set<std::string> read_only_folders;
  /// Owners and groups that copy_owner_and_mode cannot give a file: it is
  /// refused with kAccessDenied for them.
  std::set<std::uint32_t> foreign_ids;
  std::string out;  ///< every byte sent to standard output
  std::string err;  ///< every byte sent to standard error
  bool utf8_terminal = false;  ///< what stderr_is_utf8_terminal answers
  /// Every file call in order, as "op argument": "open_read FONT.pat",
  /// "write 64", "close".
  std::vector<std::string> calls;
  /// How many handles are open now.
  std::size_t open_handles() const { return handles_.size(); }

 private:
  struct OpenFile {
    std::string name;
    std::size_t position = 0;
    bool writable = false;
  };
  struct Refusal {
    Op op;
    int failure;
    int occurrence;
  };

  /// Logs a call of `op` and gives the failure injected for it, or 0.
  int begin(Op op, const std::string& argument);
  Outcome open(const std::string& name, bool writable);
  /// The name that `name` leads to through the symbolic links.
  std::string follow(const std::string& name) const;
  OpenFile* find(Handle h);

  std::map<Handle, OpenFile> handles_;
  std::vector<Refusal> refusals_;
  std::map<std::size_t, int> call_refusals_;
  struct Tear {
    std::size_t stored;
    int failure;
  };
  std::map<std::size_t, Tear> tears_;
  std::map<Op, int> counts_;
  Handle next_handle_ = 5;
  int next_temporary_ = 1;
  bool room_limited_ = false;
  std::size_t room_ = 0;
};

}  // namespace hanpat::platform
