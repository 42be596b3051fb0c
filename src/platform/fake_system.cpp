#include "platform/fake_system.h"

#include <algorithm>
#include <cstring>

namespace hanpat::platform {
namespace {

/// The folder part of `name`, its last '/' included; "" when it has none.
std::string folder_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

Outcome store_name(const std::string& name, char* buffer) {
  if (name.size() >= kMaxName) return Outcome::refused(kPathNotFound);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return Outcome::success(static_cast<std::int64_t>(name.size()));
}

}  // namespace

const char* op_name(Op op) {
  switch (op) {
    case Op::open_read: return "open_read";
    case Op::open_write: return "open_write";
    case Op::create: return "create";
    case Op::read: return "read";
    case Op::write: return "write";
    case Op::close: return "close";
    case Op::length: return "length";
    case Op::status: return "status";
    case Op::sync: return "sync";
    case Op::real_name: return "real_name";
    case Op::create_beside: return "create_beside";
    case Op::copy_owner_and_mode: return "copy_owner_and_mode";
    case Op::rename: return "rename";
    case Op::remove: return "remove";
    case Op::sync_folder_of: return "sync_folder_of";
  }
  return "?";
}

FakeSystem::FakeSystem() = default;

void FakeSystem::refuse(Op op, int failure, int occurrence) {
  refusals_.push_back({op, failure, occurrence});
}

void FakeSystem::refuse_call(std::size_t index, int failure) { call_refusals_[index] = failure; }

void FakeSystem::tear_call(std::size_t index, std::size_t stored, int failure) {
  tears_[index] = Tear{stored, failure};
}

void FakeSystem::limit_room(std::size_t bytes) {
  room_limited_ = true;
  room_ = bytes;
}

int FakeSystem::begin(Op op, const std::string& argument) {
  std::size_t index = calls.size();
  calls.push_back(argument.empty() ? op_name(op) : std::string(op_name(op)) + " " + argument);
  int count = ++counts_[op];
  auto by_index = call_refusals_.find(index);
  if (by_index != call_refusals_.end()) return by_index->second;
  for (const Refusal& r : refusals_) {
    if (r.op == op && r.occurrence == count) return r.failure;
  }
  return kNoFailure;
}

FakeSystem::OpenFile* FakeSystem::find(Handle h) {
  auto open_file = handles_.find(h);
  return open_file == handles_.end() ? nullptr : &open_file->second;
}

std::string FakeSystem::follow(const std::string& name) const {
  std::string real = name;
  for (auto link = symlinks.find(real); link != symlinks.end(); link = symlinks.find(real)) {
    real = link->second;
  }
  return real;
}

Outcome FakeSystem::open(const std::string& link_or_name, bool writable) {
  const std::string name = follow(link_or_name);
  auto file = files.find(name);
  if (file == files.end()) return Outcome::refused(kFileNotFound);
  if (file->second.directory) return Outcome::refused(kAccessDenied);
  if (writable && file->second.read_only) return Outcome::refused(kAccessDenied);
  Handle h = next_handle_++;
  handles_[h] = OpenFile{name, 0, writable};
  return Outcome::success(h);
}

Outcome FakeSystem::open_read(const char* name) {
  if (int f = begin(Op::open_read, name)) return Outcome::refused(f);
  return open(name, false);
}

Outcome FakeSystem::open_write(const char* name) {
  if (int f = begin(Op::open_write, name)) return Outcome::refused(f);
  return open(name, true);
}

Outcome FakeSystem::create(const char* name) {
  if (int f = begin(Op::create, name)) return Outcome::refused(f);
  if (files.count(name) != 0) return Outcome::refused(kAccessDenied);
  files[name] = FakeFile{};
  return open(name, true);
}

Outcome FakeSystem::read(Handle h, void* buffer, std::size_t count) {
  if (int f = begin(Op::read, std::to_string(count))) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->writable) return Outcome::refused(kInvalidHandle);
  const std::vector<std::uint8_t>& bytes = files[open_file->name].bytes;
  std::size_t at = open_file->position;
  std::size_t got = at < bytes.size() ? std::min(count, bytes.size() - at) : 0;
  if (got != 0) std::memcpy(buffer, bytes.data() + at, got);
  open_file->position += got;
  return Outcome::success(static_cast<std::int64_t>(got));
}

Outcome FakeSystem::write(Handle h, const void* data, std::size_t count) {
  const std::size_t index = calls.size();
  if (int f = begin(Op::write, std::to_string(count))) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || !open_file->writable) return Outcome::refused(kInvalidHandle);
  auto tear = tears_.find(index);
  std::size_t put = tear == tears_.end() ? count : std::min(count, tear->second.stored);
  std::vector<std::uint8_t>& bytes = files[open_file->name].bytes;
  std::size_t at = open_file->position;
  if (room_limited_) {
    // Bytes written over the file's own bytes take no room; only growth does.
    const std::size_t inside = at < bytes.size() ? std::min(put, bytes.size() - at) : 0;
    put = inside + std::min(put - inside, room_);
    room_ -= put - inside;
  }
  if (bytes.size() < at + put) bytes.resize(at + put);
  if (put != 0) std::memcpy(bytes.data() + at, data, put);
  open_file->position += put;
  if (tear != tears_.end()) return Outcome::refused(tear->second.failure);
  return Outcome::success(static_cast<std::int64_t>(put));
}

Outcome FakeSystem::close(Handle h) {
  int f = begin(Op::close, "");
  bool known = handles_.erase(h) != 0;
  if (f != 0) return Outcome::refused(f);
  return known ? Outcome::success(0) : Outcome::refused(kInvalidHandle);
}

Outcome FakeSystem::length(Handle h) {
  if (int f = begin(Op::length, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr) return Outcome::refused(kInvalidHandle);
  const FakeFile& file = files[open_file->name];
  if (file.reported_length >= 0) return Outcome::success(file.reported_length);
  return Outcome::success(static_cast<std::int64_t>(file.bytes.size()));
}

Outcome FakeSystem::status(Handle h, FileStatus& status) {
  if (int f = begin(Op::status, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr) return Outcome::refused(kInvalidHandle);
  const FakeFile& file = files[open_file->name];
  status = FileStatus{file.regular, file.links, file.permissions, file.owner, file.group,
                      static_cast<std::int64_t>(file.bytes.size())};
  return Outcome::success(0);
}

Outcome FakeSystem::sync(Handle h) {
  if (int f = begin(Op::sync, "")) return Outcome::refused(f);
  return find(h) != nullptr ? Outcome::success(0) : Outcome::refused(kInvalidHandle);
}

Outcome FakeSystem::real_name(const char* name, char* buffer) {
  if (int f = begin(Op::real_name, name)) return Outcome::refused(f);
  const std::string real = follow(name);
  if (files.count(real) == 0) return Outcome::refused(kFileNotFound);
  return store_name(real, buffer);
}

Outcome FakeSystem::create_beside(const char* target, char* buffer) {
  if (int f = begin(Op::create_beside, target)) return Outcome::refused(f);
  const std::string folder = folder_of(target);
  if (read_only_folders.count(folder) != 0) return Outcome::refused(kAccessDenied);
  const std::string name = folder + "." + std::string(target).substr(folder.size()) + ".hanpat-" +
                           std::to_string(next_temporary_++);
  FakeFile file;
  file.permissions = 0600;
  files[name] = file;
  Outcome stored = store_name(name, buffer);
  if (!stored.ok()) return stored;
  return open(name, true);
}

Outcome FakeSystem::copy_owner_and_mode(Handle h, const FileStatus& from) {
  if (int f = begin(Op::copy_owner_and_mode, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr) return Outcome::refused(kInvalidHandle);
  if (foreign_ids.count(from.owner) != 0 || foreign_ids.count(from.group) != 0) {
    return Outcome::refused(kAccessDenied);
  }
  FakeFile& file = files[open_file->name];
  file.owner = from.owner;
  file.group = from.group;
  file.permissions = from.permissions;
  return Outcome::success(0);
}

Outcome FakeSystem::rename(const char* from, const char* to) {
  if (int f = begin(Op::rename, std::string(from) + " " + to)) return Outcome::refused(f);
  auto file = files.find(from);
  if (file == files.end()) return Outcome::refused(kFileNotFound);
  FakeFile moved = file->second;
  files.erase(file);
  files[to] = moved;
  return Outcome::success(0);
}

Outcome FakeSystem::remove(const char* name) {
  if (int f = begin(Op::remove, name)) return Outcome::refused(f);
  return files.erase(name) != 0 ? Outcome::success(0) : Outcome::refused(kFileNotFound);
}

Outcome FakeSystem::sync_folder_of(const char* name) {
  if (int f = begin(Op::sync_folder_of, name)) return Outcome::refused(f);
  return Outcome::success(0);
}

void FakeSystem::put_stdout(std::uint8_t byte) { out.push_back(static_cast<char>(byte)); }

void FakeSystem::put_stderr(std::uint8_t byte) { err.push_back(static_cast<char>(byte)); }

void FakeSystem::exit(int status) { throw FakeExit{status}; }

}  // namespace hanpat::platform
