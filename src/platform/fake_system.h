// An in-memory stand-in for the host's services. Tests install it with
// use_system() to run hanpat on files that exist only in memory, to refuse
// any chosen call with any failure number, and to read back every call made
// and every byte sent to the two streams.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/system.h"

namespace hanpat::platform {

/// The services that a test can refuse, one value each.
enum class Op { open_read, open_write, create, read, write, close, length };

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

  /// Lets writes store only `bytes` more bytes in all; a write beyond that
  /// stores what fits and reports the shorter count, as a full disk does.
  void limit_room(std::size_t bytes);

  Outcome open_read(const char* name) override;
  Outcome open_write(const char* name) override;
  Outcome create(const char* name) override;
  Outcome read(Handle h, void* buffer, std::size_t count) override;
  Outcome write(Handle h, const void* data, std::size_t count) override;
  Outcome close(Handle h) override;
  Outcome length(Handle h) override;
  void put_stdout(std::uint8_t byte) override;
  void put_stderr(std::uint8_t byte) override;
  [[noreturn]] void exit(int status) override;

  std::map<std::string, FakeFile> files;
  std::string out;  ///< every byte sent to standard output
  std::string err;  ///< every byte sent to standard error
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

  /// Counts a call of `op` and gives the failure injected for it, or 0.
  int injected(Op op);
  Outcome open(const std::string& name, bool writable);

  std::map<Handle, OpenFile> handles_;
  std::vector<Refusal> refusals_;
  std::map<Op, int> counts_;
  Handle next_handle_ = 5;
  bool room_limited_ = false;
  std::size_t room_ = 0;
};

}  // namespace hanpat::platform
