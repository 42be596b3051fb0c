/*
 * Plays a file system in memory, logs the calls made to it and makes chosen ones fail, so that the
 * code using it can be tested at each step. Names lead to file numbers and numbers to contents, so
 * several names can share a file and an open handle outlives its name. The file services take one
 * mutex and then call begin, which logs the call and gives any failure planned for it, before they
 * look at files or handles. Failures, torn writes and actions are planned beforehand, by a call's
 * place in the log or by its occurrence among calls of its kind. A lock belongs to a file's number
 * and is held by one handle, and close wakes those that wait for it.
 */
#include "platform/fake_system.h"

#include <algorithm>
#include <cstring>

namespace hanpat::platform {
namespace {

// op_name indexes this by the value of an Op, so the names must stand in the enumeration's order.
constexpr const char* kOpNames[] = {
#define HANPAT_OP_NAME(name) #name,
    HANPAT_FAKE_OPS(HANPAT_OP_NAME)
#undef HANPAT_OP_NAME
};

/// The folder part of `name`, its last '/' included; "" when it has none.
std::string folder_of(const std::string& name) {
  // The '/' is kept so that a leaf can be appended as it is: "a/b.pat" gives "a/", and "/b.pat"
  // gives "/".
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The length must be below kMaxName, as the null needs a byte too. The value given is the length
// without the null.
Outcome store_name(const std::string& name, char* buffer) {
  if (name.size() >= kMaxName) return Outcome::refused(kPathNotFound);
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return Outcome::success(static_cast<std::int64_t>(name.size()));
}

/// The one device that every fake file is on.
constexpr std::uint64_t kDevice = 1;

// The set-user-ID and set-group-ID bits of a mode.
constexpr std::uint32_t kSetIdBits = 06000;

/// The most symbolic links a name may pass through, as on Linux.
constexpr int kMostLinks = 40;
// The extended attribute in which Linux keeps a file's capabilities.
const char* const kCapability = "security.capability";

}  // namespace

const char* op_name(Op op) { return kOpNames[static_cast<int>(op)]; }

FakeSystem::FakeSystem() = default;

// Gives the file that `name` leads to through its links, making an empty one with a fresh number
// when there is none. It takes no mutex because create_at calls it with the mutex held, and
// locking it again would hang.
FakeFile& FakeSystem::file(const std::string& name) {
  const std::string real = follow(name);
  auto named = names.find(real);
  if (named == names.end()) named = names.emplace(real, next_number_++).first;
  return files[named->second];
}

// Makes a hard link: both names hold one number, so a write through either is seen through both.
// The file is made first, or the lookup below could enter `existing` with a number that belongs to
// no file.
void FakeSystem::link(const std::string& existing, const std::string& name) {
  file(existing);
  names[name] = names[follow(existing)];
}

// Locks go by file number, so a file locked through one name is locked under its other names too.
bool FakeSystem::locked(const std::string& name) const {
  auto named = names.find(follow(name));
  return named != names.end() && locks_.count(named->second) != 0;
}

// `occurrence` counts from 1 over all calls of `op` since the fake was made, not since this call:
// 2 refuses the second one.
void FakeSystem::refuse(Op op, int failure, int occurrence) {
  refusals_.push_back({op, failure, occurrence});
}

// `index` is the call's place in `calls`, counted from 0 over every kind of operation.
void FakeSystem::refuse_call(std::size_t index, int failure) { call_refusals_[index] = failure; }

// Works only if the call at `index` is a write of more than `stored` bytes; otherwise that call
// goes on as usual.
void FakeSystem::tear_call(std::size_t index, std::size_t stored, int failure) {
  tears_[index] = Tear{stored, failure};
}

// The write at `index` succeeds with a count of 0, which lets a test see that its caller does not
// try again for ever.
void FakeSystem::take_nothing_call(std::size_t index) { nothing_taken_.insert(index); }

// The action runs inside begin, with the mutex held: it may change files and names directly, but a
// service that takes the mutex would hang.
void FakeSystem::before_call(std::size_t index, std::function<void()> action) {
  actions_[index] = std::move(action);
}

// The room is shared by all files and only write spends it; truncating or removing a file gives
// none back.
void FakeSystem::limit_room(std::size_t bytes) {
  room_limited_ = true;
  room_ = bytes;
}

// The caller must hold the mutex. The planned action comes first, so that the call already meets
// what it changed. The call is logged and counted even when it is then refused, so indexes and
// occurrences include failed calls.
int FakeSystem::begin(Op op, const std::string& argument) {
  std::size_t index = calls.size();
  auto action = actions_.find(index);
  if (action != actions_.end()) action->second();
  calls.push_back(argument.empty() ? op_name(op) : std::string(op_name(op)) + " " + argument);
  signals_held.push_back(holding_);
  int count = ++counts_[op];
  // A refusal planned for this very call goes before one planned for its kind.
  auto by_index = call_refusals_.find(index);
  if (by_index != call_refusals_.end()) return by_index->second;
  for (const Refusal& r : refusals_) {
    if (r.op == op && r.occurrence == count) return r.failure;
  }
  // Callers use the result as a condition, so kNoFailure has to be zero.
  return kNoFailure;
}

// `folder` is empty, for the current folder, or ends in '/'. Folders need no entry of their own:
// "a/b/" exists as soon as some name such as "a/b/c.pat" begins with it. Where the folder's own
// name has an entry, that entry decides, so a plain file of that name is no folder.
bool FakeSystem::folder_exists(const std::string& folder) const {
  if (folder.empty()) return true;
  const std::string named = follow(folder.substr(0, folder.size() - 1));
  auto entry = names.find(named);
  if (entry != names.end()) {
    auto made = files.find(entry->second);
    return made != files.end() && made->second.directory;
  }
  // rfind from position 0 can match only at the start, which makes it a test for a prefix.
  const auto inside = [&](const auto& row) { return row.first.rfind(folder, 0) == 0; };
  return std::any_of(names.begin(), names.end(), inside) ||
         std::any_of(symlinks.begin(), symlinks.end(), inside) ||
         std::any_of(open_file_links.begin(), open_file_links.end(), inside);
}

// Tells a missing file from a missing folder, two failures that a caller may word differently.
Outcome FakeSystem::missing(const std::string& name) const {
  return Outcome::refused(folder_exists(folder_of(name)) ? kFileNotFound : kPathNotFound);
}

// Null for a handle that was never opened or is already closed.
FakeSystem::OpenFile* FakeSystem::find(Handle h) {
  auto open_file = handles_.find(h);
  return open_file == handles_.end() ? nullptr : &open_file->second;
}

// Joins the folder of handle `h` and `leaf`. Plain joining is enough because the folder's name is
// empty or ends in '/'. Gives false, with both strings untouched, unless `h` is an open folder.
bool FakeSystem::in_folder(Handle h, const char* leaf, std::string& name, std::string& folder) {
  OpenFile* open_folder = find(h);
  if (open_folder == nullptr || !open_folder->folder) return false;
  folder = open_folder->folder_name;
  name = folder + leaf;
  return true;
}

// Links are matched on the whole name: one among the folders of a path is not followed, and a
// link's target is taken as written, not from the link's folder. A loop ends at the limit with a
// name that is still a link, which is how loops tells it.
std::string FakeSystem::follow(const std::string& name) const {
  std::string real = name;
  int links = 0;
  for (auto link = symlinks.find(real); link != symlinks.end() && links <= kMostLinks;
       link = symlinks.find(real), ++links) {
    real = link->second;
  }
  return real;
}

// Links to open files are looked up first and lead straight to a number, so they can reach a file
// that no name holds. `number` is set only when the result is true.
bool FakeSystem::reached(const std::string& name, std::uint64_t& number) const {
  const std::string real = follow(name);
  auto held = open_file_links.find(real);
  if (held != open_file_links.end()) {
    number = held->second;
    return true;
  }
  auto named = names.find(real);
  if (named == names.end()) return false;
  number = named->second;
  return true;
}

bool FakeSystem::loops(const std::string& name) const { return symlinks.count(follow(name)) != 0; }

// Counted from the names each time, so it cannot disagree with them. It is 0 for an open file
// whose last name was removed.
std::uint64_t FakeSystem::links_of(std::uint64_t number) const {
  return static_cast<std::uint64_t>(std::count_if(
      names.begin(), names.end(), [&](const auto& named) { return named.second == number; }));
}

// The common end of the opening calls; the caller holds the mutex and has called begin. A folder
// is refused even for reading. Handle numbers only go up, so a closed handle is not mistaken for a
// newer one.
Outcome FakeSystem::open_number(std::uint64_t number, bool writable) {
  const FakeFile& opened = files[number];
  if (opened.directory) return Outcome::refused(kAccessDenied);
  if (writable && opened.read_only) return Outcome::refused(kAccessDenied);
  Handle h = next_handle_++;
  handles_[h] = OpenFile{false, "", number, writable};
  return Outcome::success(h);
}

Outcome FakeSystem::open_named(Op op, const char* name, bool writable) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(op, name)) return Outcome::refused(f);
  if (loops(name)) return Outcome::refused(kPathNotFound);
  std::uint64_t number = 0;
  // The name after its links decides the failure: a link that points into a folder that does not
  // exist gives kPathNotFound.
  if (!reached(name, number)) return missing(follow(name));
  return open_number(number, writable);
}

Outcome FakeSystem::open_read(const char* name, FileStatus& status) {
  const Outcome opened = open_named(Op::open_read, name, false);
  // Taken from the file just opened, with no status call in the log, and left alone when opening
  // failed.
  if (opened.ok()) status = status_of(handles_[static_cast<Handle>(opened.value)].number);
  return opened;
}

Outcome FakeSystem::identify(const char* name, FileId& id) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::identify, name)) return Outcome::refused(f);
  if (loops(name)) return Outcome::refused(kPathNotFound);
  std::uint64_t number = 0;
  if (!reached(name, number)) return missing(follow(name));
  // Made from the number, so two hard links to a file give equal ids, and the file need not be
  // opened.
  id = FileId{kDevice, number};
  return Outcome::success(0);
}

// The fake's pipes never wait: a stream opens as a file does.
Outcome FakeSystem::open_stream(const char* name) {
  return open_named(Op::open_stream, name, true);
}

Outcome FakeSystem::real_name(const char* name, char* buffer) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::real_name, name)) return Outcome::refused(f);
  if (loops(name)) return Outcome::refused(kPathNotFound);
  const std::string real = follow(name);
  auto held = open_file_links.find(real);
  if (held != open_file_links.end()) {
    // The form in which Linux names a pipe behind a link in a descriptor folder: such a file has
    // no name of its own to give.
    return store_name(folder_of(real) + "pipe:[" + std::to_string(held->second) + "]", buffer);
  }
  // Whether the name exists is not checked: a file yet to be made gives its own name.
  return store_name(real, buffer);
}

Outcome FakeSystem::open_folder(const char* name) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::open_folder, name)) return Outcome::refused(f);
  // `name` is a file's name and what opens is the folder that holds it: "a/b.pat" opens "a/", and
  // "b.pat" the current folder, "".
  const std::string folder = folder_of(name);
  if (!folder_exists(folder)) return Outcome::refused(kPathNotFound);
  Handle h = next_handle_++;
  handles_[h] = OpenFile{true, folder, 0, false};
  return Outcome::success(h);
}

Outcome FakeSystem::folder_status(Handle folder, FolderStatus& status) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::folder_status, "")) return Outcome::refused(f);
  OpenFile* open_folder = find(folder);
  if (open_folder == nullptr || !open_folder->folder) return Outcome::refused(kInvalidHandle);
  // The sets below are searched by this exact spelling, so a test must enter a folder with its
  // last '/', as "a/".
  const std::string& name = open_folder->folder_name;
  status = FolderStatus{};
  status.append_only = append_only_folders.count(name) != 0;
  status.flags_unknown = unreadable_folders.count(name) != 0;
  status.copies_lose_attributes = copy_losing_folders.count(name) != 0;
  status.cannot_exchange = exchangeless_folders.count(name) != 0;
  status.folds_case = case_folding_folders.count(name) != 0;
  return Outcome::success(0);
}

// Opens a leaf for writing without following it: a link is refused, so a name that has become a
// link cannot send the bytes to another file.
Outcome FakeSystem::open_for_writing(Op op, Handle folder, const char* leaf) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(op, leaf)) return Outcome::refused(f);
  std::string name, folder_name;
  if (!in_folder(folder, leaf, name, folder_name)) return Outcome::refused(kInvalidHandle);
  if (symlinks.count(name) != 0) return Outcome::refused(kAccessDenied);
  auto named = names.find(name);
  if (named == names.end()) return Outcome::refused(kFileNotFound);
  return open_number(named->second, true);
}

// The fake's pipes and devices never wait: a stream opens as a file does.
Outcome FakeSystem::open_write_at(Handle folder, const char* leaf) {
  return open_for_writing(Op::open_write_at, folder, leaf);
}

Outcome FakeSystem::open_stream_at(Handle folder, const char* leaf) {
  return open_for_writing(Op::open_stream_at, folder, leaf);
}

Outcome FakeSystem::create_at(Handle folder, const char* leaf, bool hidden) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::create_at, leaf)) return Outcome::refused(f);
  std::string name, folder_name;
  if (!in_folder(folder, leaf, name, folder_name)) return Outcome::refused(kInvalidHandle);
  // Creation is exclusive: a link takes the name as much as a file does, even one that leads
  // nowhere.
  if (names.count(name) != 0 || symlinks.count(name) != 0) return Outcome::refused(kFileExists);
  if (read_only_folders.count(folder_name) != 0) return Outcome::refused(kAccessDenied);
  // The name is free and no link here, so file makes it under exactly this name, and the number
  // looked up below is the new file's.
  FakeFile& made = file(name);
  made.permissions = hidden ? 0600 : 0644;
  return open_number(names[name], true);
}

Outcome FakeSystem::rename_at(Handle folder, const char* from, const char* to) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::rename_at, std::string(from) + " " + to)) return Outcome::refused(f);
  return move_name(folder, from, to, true);
}

Outcome FakeSystem::rename_to_free_at(Handle folder, const char* from, const char* to) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::rename_to_free_at, std::string(from) + " " + to)) {
    return Outcome::refused(f);
  }
  return move_name(folder, from, to, false);
}

// Moves a name, not contents: handles open on the file stay good. Without `replacing` a taken
// target is refused; with it, the target's old file loses this name but stays in `files`, so its
// open handles still work.
Outcome FakeSystem::move_name(Handle folder, const char* from, const char* to, bool replacing) {
  std::string source, target, folder_name;
  if (!in_folder(folder, from, source, folder_name)) return Outcome::refused(kInvalidHandle);
  target = folder_name + to;
  if (append_only_folders.count(folder_name) != 0) return Outcome::refused(kAccessDenied);
  if (!replacing && (names.count(target) != 0 || symlinks.count(target) != 0)) {
    return Outcome::refused(kFileExists);
  }
  auto named = names.find(source);
  if (named == names.end()) return Outcome::refused(kFileNotFound);
  // Copied before the erase, which ends the life of the entry that `named` points to.
  const std::uint64_t number = named->second;
  names.erase(named);
  // A link at the target is itself replaced; what it pointed to is not touched. Without this the
  // name would be a file's and a link's at once.
  symlinks.erase(target);
  names[target] = number;
  return Outcome::success(0);
}

// Swaps two names in one step, so that neither is missing in between. Both must exist, each as a
// file or a link.
Outcome FakeSystem::exchange_at(Handle folder, const char* a, const char* b) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::exchange_at, std::string(a) + " " + b)) return Outcome::refused(f);
  std::string first, second, folder_name;
  if (!in_folder(folder, a, first, folder_name)) return Outcome::refused(kInvalidHandle);
  second = folder_name + b;
  if (no_exchange || exchangeless_folders.count(folder_name) != 0) {
    return Outcome::refused(kNotSupported);
  }
  if (append_only_folders.count(folder_name) != 0) return Outcome::refused(kAccessDenied);
  const auto named = [&](const std::string& name) {
    return names.count(name) != 0 || symlinks.count(name) != 0;
  };
  if (!named(first) || !named(second)) return Outcome::refused(kFileNotFound);
  // A name is either a file's or a link's; each map swaps what it holds.
  const auto swap_in = [&](auto& map) {
    // Both entries are taken out before either goes back, since inserting under a key still
    // present would be refused and lose the entry. With a file at `a` and a link at `b`, `names`
    // moves the number to `b` and `symlinks` moves the link to `a`.
    auto x = map.extract(first);
    auto y = map.extract(second);
    if (!x.empty()) {
      x.key() = second;
      map.insert(std::move(x));
    }
    if (!y.empty()) {
      y.key() = first;
      map.insert(std::move(y));
    }
  };
  swap_in(names);
  swap_in(symlinks);
  return Outcome::success(0);
}

Outcome FakeSystem::listed_name(Handle folder, const char* leaf, char* buffer) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::listed_name, leaf)) return Outcome::refused(f);
  std::string name, folder_name;
  if (!in_folder(folder, leaf, name, folder_name)) return Outcome::refused(kInvalidHandle);
  // Names are told apart by case here: the leaf is its own spelling, as on
  // Linux, whether an entry has it or not.
  return store_name(leaf, buffer);
}

// Does not follow the leaf, so that a caller can see that a link stands there.
Outcome FakeSystem::status_at(Handle folder, const char* leaf, FileStatus& status) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::status_at, leaf)) return Outcome::refused(f);
  std::string name, folder_name;
  if (!in_folder(folder, leaf, name, folder_name)) return Outcome::refused(kInvalidHandle);
  if (symlinks.count(name) != 0) {
    // A link is a file of its own, on no device a file is on.
    status = FileStatus{FileId{0, 0}, FileKind::other, 1, 0777, false, 0, 0, 0};
    return Outcome::success(0);
  }
  auto named = names.find(name);
  if (named == names.end()) return missing(name);
  status = status_of(named->second);
  return Outcome::success(0);
}

Outcome FakeSystem::remove_at(Handle folder, const char* leaf) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::remove_at, leaf)) return Outcome::refused(f);
  std::string name, folder_name;
  if (!in_folder(folder, leaf, name, folder_name)) return Outcome::refused(kInvalidHandle);
  if (append_only_folders.count(folder_name) != 0) return Outcome::refused(kAccessDenied);
  // Only the name goes. The contents stay in `files` under their number, for other names and open
  // handles.
  return names.erase(name) != 0 ? Outcome::success(0) : Outcome::refused(kFileNotFound);
}

Outcome FakeSystem::lock(Handle h) {
  // A unique_lock, because the wait has to let the mutex go; otherwise no other thread could close
  // the handle that is waited for.
  std::unique_lock<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::lock, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->folder) return Outcome::refused(kInvalidHandle);
  // Success with 0 says that there is no locking here, while 1 says that the lock was taken.
  if (no_locks) return Outcome::success(0);
  // Copied before the wait: another thread may change the handles while the mutex is free.
  const std::uint64_t number = open_file->number;
  // The holder is looked up afresh at each waking. A handle that already has the lock goes
  // straight through, but a second handle on the same file waits, even in the same thread.
  waiting_->released.wait(guard, [&] {
    auto held = locks_.find(number);
    return held == locks_.end() || held->second == h;
  });
  locks_[number] = h;
  return Outcome::success(1);
}

Outcome FakeSystem::read(Handle h, void* buffer, std::size_t count, std::int64_t offset) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::read, std::to_string(count))) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  // A handle opened for writing does not read, and the offset must be given: -1 means the current
  // position only to write.
  if (open_file == nullptr || open_file->folder || open_file->writable || offset < 0) {
    return Outcome::refused(kInvalidHandle);
  }
  const std::vector<std::uint8_t>& bytes = files[open_file->number].bytes;
  const auto at = static_cast<std::size_t>(offset);
  // Reading stops at the end: 4 bytes from offset 8 of a 10-byte file give 2, and at or past the
  // end the count is 0.
  std::size_t got = at < bytes.size() ? std::min(count, bytes.size() - at) : 0;
  if (got != 0) std::memcpy(buffer, bytes.data() + at, got);
  return Outcome::success(static_cast<std::int64_t>(got));
}

Outcome FakeSystem::write(Handle h, const void* data, std::size_t count, std::int64_t offset) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  // Taken before begin adds this call to the log, so it is the call's own index, the one that
  // tears and empty writes are planned by.
  const std::size_t index = calls.size();
  if (int f = begin(Op::write, std::to_string(count))) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->folder || !open_file->writable || offset < -1) {
    return Outcome::refused(kInvalidHandle);
  }
  // Where the handle stands, as a file opened without appending does, which
  // a write there moves on.
  const bool at_position = offset == -1;
  if (at_position) offset = open_file->position;
  // The write that continues a torn one meets the failure that cut it.
  auto cut = torn_handles_.find(h);
  // The failure is met once and then forgotten: the handle's next write after it goes through. A
  // refused write stores nothing and leaves the position alone.
  if (cut != torn_handles_.end()) {
    const int failure = cut->second;
    torn_handles_.erase(cut);
    return Outcome::refused(failure);
  }
  if (nothing_taken_.count(index) != 0) return Outcome::success(0);
  // What will really be stored. First a tear and then the room left may make it smaller.
  std::size_t put = count;
  auto tear = tears_.find(index);
  // A tear after 10 bytes of a 32-byte write gives success with 10, and the failure waits for the
  // handle's next write. With nothing stored there is no short count to give, so the write fails
  // at once.
  if (tear != tears_.end() && tear->second.stored < count) {
    put = tear->second.stored;
    if (put == 0) return Outcome::refused(tear->second.failure);
    torn_handles_[h] = tear->second.failure;
  }
  std::vector<std::uint8_t>& bytes = files[open_file->number].bytes;
  const auto at = static_cast<std::size_t>(offset);
  if (room_limited_) {
    // Bytes written over the file's own bytes take no room; only growth does.
    const std::size_t inside = at < bytes.size() ? std::min(put, bytes.size() - at) : 0;
    // With 10 bytes of room, 50 bytes written at offset 80 of a 100-byte file cover 20 old ones
    // and may add 10: 30 are taken and the room is 0.
    const std::size_t grown = std::min(put - inside, room_);
    put = inside + grown;
    room_ -= grown;
    // As a disk does: what fits is taken, and a write of which nothing fits
    // fails.
    if (put == 0) return Outcome::refused(kDiskFull);
  }
  // Grows only, so a write in the middle keeps the bytes after it. A gap between the old end and
  // `at` is filled with zeros.
  if (bytes.size() < at + put) bytes.resize(at + put);
  if (put != 0) std::memcpy(bytes.data() + at, data, put);
  // As the kernel does for a writer without privileges.
  FakeFile& written = files[open_file->number];
  // Privileges that are to outlive a write must be read with read_privileges before it and put
  // back with restore_privileges after it.
  written.permissions &= ~kSetIdBits;
  written.attributes.erase(kCapability);
  // Moves on by what was stored, not by what was asked, so that after a short write the rest
  // continues in the right place.
  if (at_position) open_file->position = offset + static_cast<std::int64_t>(put);
  return Outcome::success(static_cast<std::int64_t>(put));
}

Outcome FakeSystem::truncate(Handle h, std::int64_t length) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::truncate, std::to_string(length))) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->folder) return Outcome::refused(kInvalidHandle);
  // As ftruncate refuses a handle that only reads, and a negative length.
  if (!open_file->writable || length < 0) return Outcome::refused(kInvalidParameter);
  // A longer length fills the file up with zeros. The handle's position does not change.
  files[open_file->number].bytes.resize(static_cast<std::size_t>(length));
  return Outcome::success(0);
}

Outcome FakeSystem::close(Handle h) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  // A planned failure is held back until the handle is gone: as on Linux, a close that reports an
  // error has still closed, and must not be tried again.
  int f = begin(Op::close, "");
  auto open_file = handles_.find(h);
  const bool known = open_file != handles_.end();
  if (known) {
    auto held = locks_.find(open_file->second.number);
    // Only the handle that holds the lock gives it up; closing another handle on the same file
    // leaves it in place.
    if (!open_file->second.folder && held != locks_.end() && held->second == h) {
      locks_.erase(held);
      // Waiters for different files share one condition, so all are woken and each checks its own
      // file.
      waiting_->released.notify_all();
    }
    torn_handles_.erase(h);
    handles_.erase(open_file);
  }
  if (f != 0) return Outcome::refused(f);
  return known ? Outcome::success(0) : Outcome::refused(kInvalidHandle);
}

FileStatus FakeSystem::status_of(std::uint64_t number) {
  const FakeFile& opened = files[number];
  // A reported length of 0 or more replaces the real one, so a test can have a file claim a size
  // that its bytes do not match.
  const std::int64_t size = opened.reported_length >= 0
                                ? opened.reported_length
                                : static_cast<std::int64_t>(opened.bytes.size());
  return FileStatus{FileId{kDevice, number},
                    opened.directory ? FileKind::folder : opened.kind,
                    links_of(number),
                    opened.permissions,
                    foreign_ids.count(opened.owner) != 0,
                    size,
                    opened.owner,
                    opened.group};
}

Outcome FakeSystem::status(Handle h, FileStatus& status) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::status, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->folder) return Outcome::refused(kInvalidHandle);
  status = status_of(open_file->number);
  return Outcome::success(0);
}

// There is nothing to flush; the call matters for its place in the log and its planned failures.
// Unlike lock or status it takes a folder's handle too.
Outcome FakeSystem::sync(Handle h) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::sync, "")) return Outcome::refused(f);
  return find(h) != nullptr ? Outcome::success(0) : Outcome::refused(kInvalidHandle);
}

// Gathers what copy_attributes needs and changes neither file. A capability that could not be set
// on the copy is refused here, before any bytes are written.
Outcome FakeSystem::prepare_copy(Handle from, Handle to, CopyFacts& facts) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::prepare_copy, "")) return Outcome::refused(f);
  OpenFile* source = find(from);
  OpenFile* target = find(to);
  if (source == nullptr || target == nullptr || source->folder || target->folder) {
    return Outcome::refused(kInvalidHandle);
  }
  // Only an empty file takes what this gives.
  if (!files[target->number].bytes.empty()) return Outcome::refused(kInvalidParameter);
  const FakeFile& original = files[source->number];
  if (!may_set_capabilities && original.attributes.count(kCapability) != 0) {
    return Outcome::refused(kAccessDenied);
  }
  facts = CopyFacts{};
  facts.has_flags = true;
  facts.file_flags = original.flags;
  facts.copy_flags = files[target->number].flags;
  facts.has_attributes = !original.attributes.empty();
  return Outcome::success(0);
}

Outcome FakeSystem::copy_attributes(Handle from, const FileStatus& file, Handle to,
                                    const CopyFacts& facts) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::copy_attributes, "")) return Outcome::refused(f);
  OpenFile* source = find(from);
  OpenFile* target = find(to);
  if (source == nullptr || target == nullptr || source->folder || target->folder) {
    return Outcome::refused(kInvalidHandle);
  }
  const FakeFile& original = files[source->number];
  FakeFile& copy = files[target->number];
  // The owner, group and mode of the status given; the flags of the facts.
  if (foreign_ids.count(file.owner) != 0 || foreign_ids.count(file.group) != 0) {
    return Outcome::refused(kAccessDenied);
  }
  copy.owner = file.owner;
  copy.group = file.group;
  copy.permissions = file.permissions;
  // None that the original lacks, such as an access list from the folder;
  // the original is looked at only where the facts say it has some.
  copy.attributes.clear();
  // One attribute that cannot be copied refuses the whole call. By then the copy has its new
  // owner, group and mode but no attributes, so after a failure it is not a faithful copy.
  if (facts.has_attributes) {
    for (const auto& [name, value] : original.attributes) {
      if (uncopyable_attributes.count(name) != 0) return Outcome::refused(kAccessDenied);
    }
    copy.attributes = original.attributes;
  }
  if (facts.has_flags) copy.flags = facts.file_flags;
  return Outcome::success(0);
}

Outcome FakeSystem::read_privileges(Handle h, std::uint32_t permissions, Privileges& privileges) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::read_privileges, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->folder) return Outcome::refused(kInvalidHandle);
  const FakeFile& file = files[open_file->number];
  privileges = Privileges{};
  // The bits come from the mode passed in, not from the file, whose own may already have been
  // cleared by a write.
  privileges.set_id_bits = permissions & kSetIdBits;
  auto capability = file.attributes.find(kCapability);
  if (capability != file.attributes.end()) {
    // Cut to the room in `privileges`. A size of 0 is how restore_privileges knows that there was
    // no capability.
    const std::size_t size = std::min(capability->second.size(), sizeof privileges.capability);
    std::memcpy(privileges.capability, capability->second.data(), size);
    privileges.capability_size = static_cast<std::uint32_t>(size);
  }
  return Outcome::success(0);
}

Outcome FakeSystem::restore_privileges(Handle h, const Privileges& privileges) {
  const std::lock_guard<std::mutex> guard(waiting_->mutex);
  if (int f = begin(Op::restore_privileges, "")) return Outcome::refused(f);
  OpenFile* open_file = find(h);
  if (open_file == nullptr || open_file->folder) return Outcome::refused(kInvalidHandle);
  FakeFile& file = files[open_file->number];
  // A file of an owner that cannot be mapped is left without its privileges, and that counts as
  // success.
  if (foreign_ids.count(file.owner) != 0) return Outcome::success(0);
  // The old bits are cleared first, so that exactly the saved ones are set: mode 0755 with 04000
  // saved becomes 04755.
  file.permissions = (file.permissions & ~kSetIdBits) | privileges.set_id_bits;
  // Without the right to set it the capability stays off, and the call still succeeds.
  if (privileges.capability_size > 0 && may_set_capabilities) {
    file.attributes[kCapability] = std::string(
        reinterpret_cast<const char*>(privileges.capability), privileges.capability_size);
  }
  return Outcome::success(0);
}

std::uint64_t FakeSystem::unique_number() { return next_unique_++; }

// Only sets a flag, which begin copies into `signals_held` for each call, so a test can check
// which calls ran with signals held back.
void FakeSystem::hold_signals() { holding_ = true; }

void FakeSystem::release_signals() { holding_ = false; }

// Output is kept out of `calls`, so printing does not shift the indexes that failures are planned
// by.
bool FakeSystem::put_stdout_bytes(const void* data, std::size_t count) {
  return record_write(1, out, data, count);
}

bool FakeSystem::put_stderr_bytes(const void* data, std::size_t count) {
  return record_write(2, err, data, count);
}

bool FakeSystem::record_write(int stream, std::string& received, const void* data,
                              std::size_t count) {
  // One entry a call, both streams in one list, so a test can check their order and that a message
  // came in a single write; `received` joins a stream's bytes.
  writes.push_back({stream, std::string(static_cast<const char*>(data), count)});
  received += writes.back().bytes;
  return true;
}

void FakeSystem::exit(int status) {
  // Noted before the throw, so that anything written while the stack unwinds can be told from what
  // came before the exit.
  writes_at_exit = writes.size();
  // Thrown because the caller expects no return; the test catches it and reads the status.
  throw FakeExit{status};
}

}  // namespace hanpat::platform
