#include "platform/fake_system.h"

#include <algorithm>
#include <cstring>

namespace hanpat::platform {

const char* op_name(Op op) {
  switch (op) {
    case Op::open_read: return "open_read";
    case Op::open_write: return "open_write";
    case Op::create: return "create";
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::close: return "close";
    case Op::length: return "length";
  }
  return "?";
}

FakeSystem::FakeSystem() = default;

void FakeSystem::refuse(Op op, int failure, int occurrence) {
  refusals_.push_back({op, failure, occurrence});
}

void FakeSystem::limit_room(std::size_t bytes) {
  room_limited_ = true;
  room_ = bytes;
}

int FakeSystem::injected(Op op) {
  int count = ++counts_[op];
  for (const Refusal& r : refusals_) {
    if (r.op == op && r.occurrence == count) return r.failure;
  }
  return kNoFailure;
}

Outcome FakeSystem::open(const std::string& name, bool writable) {
  auto file = files.find(name);
  if (file == files.end()) return Outcome::refused(kFileNotFound);
  if (file->second.directory) return Outcome::refused(kAccessDenied);
  if (writable && file->second.read_only) return Outcome::refused(kAccessDenied);
  Handle h = next_handle_++;
  handles_[h] = OpenFile{name, 0, writable};
  return Outcome::success(h);
}

Outcome FakeSystem::open_read(const char* name) {
  calls.push_back(std::string("open_read ") + name);
  if (int f = injected(Op::open_read)) return Outcome::refused(f);
  return open(name, false);
}

Outcome FakeSystem::open_write(const char* name) {
  calls.push_back(std::string("open_write ") + name);
  if (int f = injected(Op::open_write)) return Outcome::refused(f);
  return open(name, true);
}

Outcome FakeSystem::create(const char* name) {
  calls.push_back(std::string("create ") + name);
  if (int f = injected(Op::create)) return Outcome::refused(f);
  if (files.count(name) != 0) return Outcome::refused(kAccessDenied);
  files[name] = FakeFile{};
  return open(name, true);
}

Outcome FakeSystem::read(Handle h, void* buffer, std::size_t count) {
  calls.push_back("read " + std::to_string(count));
  if (int f = injected(Op::read)) return Outcome::refused(f);
  auto open_file = handles_.find(h);
  if (open_file == handles_.end() || open_file->second.writable) {
    return Outcome::refused(kInvalidHandle);
  }
  const std::vector<std::uint8_t>& bytes = files[open_file->second.name].bytes;
  std::size_t at = open_file->second.position;
  std::size_t got = at < bytes.size() ? std::min(count, bytes.size() - at) : 0;
  if (got != 0) std::memcpy(buffer, bytes.data() + at, got);
  open_file->second.position += got;
  return Outcome::success(static_cast<std::int64_t>(got));
}

Outcome FakeSystem::write(Handle h, const void* data, std::size_t count) {
  calls.push_back("write " + std::to_string(count));
  if (int f = injected(Op::write)) return Outcome::refused(f);
  auto open_file = handles_.find(h);
  if (open_file == handles_.end() || !open_file->second.writable) {
    return Outcome::refused(kInvalidHandle);
  }
  std::size_t put = count;
  if (room_limited_) {
    put = std::min(count, room_);
    room_ -= put;
  }
  std::vector<std::uint8_t>& bytes = files[open_file->second.name].bytes;
  std::size_t at = open_file->second.position;
  if (bytes.size() < at + put) bytes.resize(at + put);
  if (put != 0) std::memcpy(bytes.data() + at, data, put);
  open_file->second.position += put;
  return Outcome::success(static_cast<std::int64_t>(put));
}

Outcome FakeSystem::close(Handle h) {
  calls.push_back("close");
  bool known = handles_.erase(h) != 0;
  if (int f = injected(Op::close)) return Outcome::refused(f);
  return known ? Outcome::success(0) : Outcome::refused(kInvalidHandle);
}

Outcome FakeSystem::length(Handle h) {
  calls.push_back("length");
  if (int f = injected(Op::length)) return Outcome::refused(f);
  auto open_file = handles_.find(h);
  if (open_file == handles_.end()) return Outcome::refused(kInvalidHandle);
  const FakeFile& file = files[open_file->second.name];
  if (file.reported_length >= 0) return Outcome::success(file.reported_length);
  return Outcome::success(static_cast<std::int64_t>(file.bytes.size()));
}

void FakeSystem::put_stdout(std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }

void FakeSystem::put_stderr(std::uint8_t byte) { err.push_back(static_cast<char>(byte)); }

void FakeSystem::exit(int status) { throw FakeExit{status}; }

}  // namespace hanpat::platform
