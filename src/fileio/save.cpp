// The save: the narrowed content written over the file it came from, so
// that a failure, a signal or a crash at any moment never leaves a mix of
// old and new bytes, and the file keeps what users see of it.
//
// A save goes through these states, each named after what is true in it,
// and leaves each by the step below it or by a way back:
//
//   loaded       load_whole_file holds the file open and locked.
//     | find_folder, open_or_create: the folder opened, the name opened
//     | for writing; save_existing: still the loaded file (else code 5)
//   checked      choose_path decides from the file and, where that leaves a
//     |          copy possible, its folder (folder_status): several names,
//     |          no plain file, a foreign owner, a folder that may not be
//     |          renamed in or a file system that cannot switch a copy in
//     |          safely go to "written in place".
//     | listed_name where the folder folds case, HiddenCopy::create,
//     | prepare_copy
//   copy made    a hidden copy beside the file, empty and prepared.
//     | write_all, copy_attributes, sync, close
//   copy written and flushed
//     | HiddenCopy::move_aside, exchange_at (rename_in where the host
//     | replaces without an exchange, kReplacesWithoutExchange)
//   exchanged    the copy under the name, what was there under the copy's.
//     | status_at: what came out is the loaded file with one name
//   verified     remove_at takes the old file away.
//     | sync of the folder, whose failure is no failure
//   done
//
// The ways back:
// - every failed step of the copy and of the switch is judged by one table,
//   kPolicy (step, failure → written in place, a failure with its code or
//   code 40, or the name taken: code 5): a failure that only the copy
//   meets (kFailuresOfTheCopyAlone) goes to "written in place", and so do
//   listed_name, prepare_copy and copy_attributes refused, a name invalid
//   for the copy alone and an exchange the file system lacks (rename_in
//   instead where the host replaces without one); the copy is removed on
//   every way back (HiddenCopy's destructor);
// - a name gone or another program's file under it, seen at the switch,
//   fails with code 5 (name_taken);
// - from "exchanged", when what came out is not the loaded file alone,
//   undo_switch exchanges back: the loaded file that gained a name goes to
//   "written in place", another program's file is left as it was and the
//   save fails with code 5 (undo_refused when the exchange back fails);
// - "written in place" (write_in_place) writes the content over the start
//   of the file and flushes it; a failure puts the original bytes back and
//   gives code 40.
// save_over is the one decision and its two paths, which the output save
// (output_save.cpp) shares.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "error/error_code.h"
#include "fileio/failure_table.h"
#include "fileio/fileio.h"
#include "fileio/beside_name.h"
#include "fileio/save_policy.h"
#include "fileio/save_steps.h"

namespace hanpat::fileio {

using platform::FileKind;
using platform::FileStatus;
using platform::FolderStatus;
using platform::Handle;
using platform::Outcome;
using platform::Privileges;
using platform::system;

namespace {

/// Failures of the replacing path after which the content is written in
/// place instead: a write in place needs no new name, no room, no inode and
/// no rename.
constexpr int kFailuresOfTheCopyAlone[] = {
    platform::kAccessDenied,      // a folder that may not be written, a rename refused
    platform::kPathNotFound,      // a copy's name too long for the folder, or one it cannot spell
    platform::kTooManyOpenFiles,  // no handle left for the copy
    platform::kFileExists,        // no free name for the copy
    platform::kNotSameDevice,     // a rename across mounts
    platform::kSharingViolation,  // a switch over a mount point (a bind-mounted file)
    platform::kDiskFull,          // no room or inode for the copy, or a size limit it exceeds
};

/// What the replacing path does when a step fails: the whole policy of the
/// way back to the write in place, row by row, the first that matches
/// deciding.
constexpr PolicyRow kPolicy[] = {
    // A name whose spelling is unknown, a name invalid for the copy alone,
    // a copy that cannot be prepared or given all the file carries: the
    // file's own name and attributes are no reason to refuse the save.
    {Step::spell, kAnyFailure, Then::in_place},
    {Step::create, platform::kInvalidParameter, Then::in_place},
    {Step::create, kOnlyTheCopy, Then::in_place},
    {Step::create, kAnyFailure, Then::fail},
    {Step::prepare, kAnyFailure, Then::in_place},
    // A short or failed write or flush: the disk had no room.
    {Step::write, kOnlyTheCopy, Then::in_place},
    {Step::write, kAnyFailure, Then::fail_disk_full},
    {Step::give, kAnyFailure, Then::in_place},
    {Step::flush, kOnlyTheCopy, Then::in_place},
    {Step::flush, kAnyFailure, Then::fail_disk_full},
    {Step::close, kOnlyTheCopy, Then::in_place},
    {Step::close, kAnyFailure, Then::fail},
    {Step::move_aside, kOnlyTheCopy, Then::in_place},
    {Step::move_aside, kAnyFailure, Then::fail},
    // No exchange here: a rename over the file, which the load holds open,
    // would be two steps of the file system's own.
    {Step::exchange, platform::kNotSupported, Then::in_place},
    // The name gone: the file was moved or removed by another program.
    {Step::exchange, platform::kFileNotFound, Then::name_taken},
    {Step::exchange, kOnlyTheCopy, Then::in_place},
    {Step::exchange, kAnyFailure, Then::fail},
    {Step::look, kOnlyTheCopy, Then::in_place},
    {Step::look, kAnyFailure, Then::fail},
    // The name gone just before the replacement.
    {Step::replace, platform::kFileNotFound, Then::name_taken},
    {Step::replace, kOnlyTheCopy, Then::in_place},
    {Step::replace, kAnyFailure, Then::fail},
};

/// How many names the hidden copy tries before it gives up.
constexpr int kCopyNameAttempts = 16;

/// Opens the folder of the real file that `name` stands for, each link
/// followed from the folder that holds it, and takes the file's leaf; gives
/// false with the code pending.
bool find_folder(const char* name, Place& place) {
  return settle_place(system().open_real_folder(name, place.real), place);
}

/// Opens the existing file for writing, or creates it when there is none
/// and nothing was loaded; `created` tells which. A loaded file whose name
/// is gone or has become a symbolic link is refused with code 5. Gives the
/// handle, or -1 with the code pending.
Handle open_or_create(const Place& place, const LoadedFile& loaded, bool& created) {
  created = false;
  Outcome opened = system().open_write_at(place.folder, place.leaf);
  if (opened.ok()) return static_cast<Handle>(opened.value);
  set_failure(opened.failure);
  if (error_code != ERR_NOT_FOUND) return -1;
  if (loaded.handle >= 0) {
    error_code = ERR_ACCESS;
    return -1;
  }
  error_code = 0;
  Outcome made = system().create_at(place.folder, place.leaf, false);
  if (!made.ok()) {
    set_failure(made.failure);
    return -1;
  }
  created = true;
  return static_cast<Handle>(made.value);
}

enum class Path { replaced, in_place };

/// Decides how a file that was there before is saved, from what is known
/// before anything is written: the file's status, and where that leaves a
/// copy possible, the folder's, which is asked for then and kept in
/// `place`.
Path choose_path(const FileStatus& file, Place& place) {
  // A copy would part the file from its other names, could not be a device
  // or the like, or could not be given the owner.
  if (file.links > 1 || file.kind != FileKind::regular || file.foreign_owner) {
    return Path::in_place;
  }
  // A copy could not be given what else the file carries, could never be
  // renamed or removed again, or could not be switched in without a moment
  // of no file or a check that sees the files themselves; a folder that
  // cannot be told is taken for one of these.
  const FolderStatus& folder = place.folder_status;
  if (!system().folder_status(place.folder, place.folder_status).ok() || folder.append_only ||
      folder.flags_unknown || folder.copies_lose_attributes || folder.cannot_exchange) {
    return Path::in_place;
  }
  return Path::replaced;
}

/// Removes `leaf` from the folder when it still names the file `expected`:
/// a name that another program may have given to a file of its own
/// meanwhile is never removed unseen.
void remove_if_same(Handle folder, const char* leaf, const platform::FileId& expected) {
  FileStatus now{};
  if (system().status_at(folder, leaf, now).ok() && now.id == expected) {
    system().remove_at(folder, leaf);
  }
}

enum class Replacing { done, failed, in_place };

/// The failure of a save whose name no longer leads to the loaded file:
/// access denied, as for a name that became a link.
Replacing name_taken() {
  error_code = ERR_ACCESS;
  return Replacing::failed;
}

/// A failure of the replacing path, as the policy judges it: written in
/// place after all, or a failure with its code pending.
Replacing in_place_or_fail(Step step, int failure) {
  switch (after_failure(step, failure)) {
    case Then::in_place: return Replacing::in_place;
    case Then::name_taken: return name_taken();
    case Then::fail_disk_full: error_code = ERR_DISK_FULL; return Replacing::failed;
    case Then::fail: break;
  }
  set_failure(failure);
  return Replacing::failed;
}

/// What `leaf` names now, told against the file `file`; `seen` holds the
/// look's outcome.
enum class Named { alone, linked, gone, other, unknown };
Named named_now(Handle folder, const char* leaf, const FileStatus& file, Outcome& seen) {
  FileStatus now{};
  seen = system().status_at(folder, leaf, now);
  if (!seen.ok()) return seen.failure == platform::kFileNotFound ? Named::gone : Named::unknown;
  if (!(now.id == file.id)) return Named::other;
  return now.links > 1 ? Named::linked : Named::alone;
}

/// Stores in `buffer` (platform::kMaxName bytes) a name beside `leaf`,
/// with `tag` before its number, that names no file in the folder now;
/// gives the failure, or 0.
int free_name(Handle folder, const char* leaf, const char* tag, char* buffer) {
  for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
    if (!beside_name(leaf, system().unique_number(), buffer, tag)) return platform::kPathNotFound;
    FileStatus there{};
    const Outcome seen = system().status_at(folder, buffer, there);
    if (!seen.ok()) return seen.failure == platform::kFileNotFound ? 0 : seen.failure;
  }
  return platform::kFileExists;
}

/// Where the file system cannot exchange and the host replaces in one step
/// (kReplacesWithoutExchange): the name looked at once more, then the copy
/// put in the place of the file under it. A replacement that
/// fails is judged by what it left under the name: a host that moves the
/// old file aside first (Windows's ReplaceFileW) may have left another
/// program's file there, or none, and the font is then not written in
/// place under a name it no longer has. Where the old file did not go back
/// under its name, it stays under the backup name, and its leaf is stored
/// in `only_copy`, the name that the failure's report gives.
Replacing rename_in(Handle folder, const char* leaf, HiddenCopy& copy, const FileStatus& file,
                    OwnedName& only_copy) {
  Outcome seen{};
  switch (named_now(folder, leaf, file, seen)) {
    case Named::gone:
    case Named::other: return name_taken();
    case Named::unknown: return in_place_or_fail(Step::look, seen.failure);
    case Named::linked: return Replacing::in_place;
    case Named::alone: break;
  }
  char backup[platform::kMaxName];
  const int named = free_name(folder, leaf, "old-", backup);
  if (named != 0) return in_place_or_fail(Step::replace, named);
  Outcome replaced = system().replace_at(folder, copy.name(), leaf, backup);
  if (replaced.ok()) {
    copy.commit();
    return Replacing::done;
  }
  if (after_failure(Step::replace, replaced.failure) != Then::name_taken) {
    const Named after = named_now(folder, leaf, file, seen);
    if (after == Named::gone || after == Named::other) {
      FileStatus kept{};
      if (system().status_at(folder, backup, kept).ok() && kept.id == file.id) {
        only_copy = join_names(backup, "");
      }
      return name_taken();
    }
  }
  return in_place_or_fail(Step::replace, replaced.failure);
}

/// The failure of the exchange that was to undo the switch: the name keeps
/// the copy, which is then the file. The loaded font, which another program
/// gave a name meanwhile, loses the copy's name and keeps the other
/// program's; any other file that came out stays set aside under the
/// copy's name.
Replacing undo_refused(Handle folder, HiddenCopy& copy, bool font, const FileStatus& file,
                       int failure) {
  copy.commit();
  if (font) remove_if_same(folder, copy.name(), file.id);
  set_failure(failure);
  return Replacing::failed;
}

/// Undoes the exchange that put the copy under `leaf`, after which the
/// copy's name held not the loaded file alone but `old` (as `seen` told).
/// Another program that renamed a file of its own onto the name meanwhile
/// has replaced the copy there: the exchange back then brings out that
/// file instead of the copy, and it goes back under the name once more,
/// as the other program left it, while the file the first exchange brought
/// out stays set aside under the copy's name (the font, with its other
/// name, loses that one).
Replacing undo_switch(Handle folder, const char* leaf, HiddenCopy& copy, const FileStatus& file,
                      const Outcome& seen, const FileStatus& old) {
  const bool font = seen.ok() && old.id == file.id;
  Outcome undone = system().exchange_at(folder, copy.name(), leaf);
  if (!undone.ok()) return undo_refused(folder, copy, font, file, undone.failure);
  FileStatus back{};
  if (!(system().status_at(folder, copy.name(), back).ok() && back.id == copy.id())) {
    if (system().exchange_at(folder, copy.name(), leaf).ok() && font) {
      remove_if_same(folder, copy.name(), file.id);
    }
    return name_taken();
  }
  if (!seen.ok()) return in_place_or_fail(Step::look, seen.failure);
  if (font) return Replacing::in_place;
  return name_taken();
}

/// Puts the finished copy in the place of the file `file`, named `leaf` in
/// `folder`: the two exchanged, and then the old file, now under the copy's
/// name, looked at. When it is not the loaded file (another program put a
/// file under the name meanwhile) or has gained a name, the exchange is
/// undone: the other program's file stays as it was, and a file with
/// several names is written in place. Where the file system refuses the
/// exchange, the copy goes and the file is written in place: a rename over
/// the file, which the load holds open, would be done in two steps there (a
/// host that replaces in one step, Windows, renames).
Replacing switch_in(Handle folder, const char* leaf, HiddenCopy& copy, const FileStatus& file,
                    OwnedName& only_copy) {
  Outcome known = copy.move_aside(leaf);
  if (!known.ok()) return in_place_or_fail(Step::move_aside, known.failure);
  Outcome exchanged = system().exchange_at(folder, copy.name(), leaf);
  if (exchanged.failure == platform::kNotSupported && platform::kReplacesWithoutExchange) {
    return rename_in(folder, leaf, copy, file, only_copy);
  }
  if (!exchanged.ok()) return in_place_or_fail(Step::exchange, exchanged.failure);
  FileStatus old{};
  Outcome seen = system().status_at(folder, copy.name(), old);
  if (seen.ok() && old.id == file.id && old.links == 1) {
    // What the copy's name holds was looked at just now: the old file.
    copy.commit();
    system().remove_at(folder, copy.name());
    return Replacing::done;
  }
  return undo_switch(folder, leaf, copy, file, seen, old);
}

/// The replacing path: `content` (`size` bytes, the whole new file) goes to
/// a hidden copy that takes the place of the file `file`, open as `target`.
Replacing replace(Place& place, Handle target, const FileStatus& file,
                  const std::uint8_t* content, std::size_t size) {
  // The copy takes the name as the folder lists it: on a file system that
  // folds case, the name as typed would become the file's spelling.
  char listed[platform::kMaxName];
  const char* leaf = place.leaf;
  if (place.folder_status.folds_case) {
    const Outcome spelt = system().listed_name(place.folder, place.leaf, listed);
    if (!spelt.ok()) return in_place_or_fail(Step::spell, spelt.failure);
    leaf = listed;
  }
  HiddenCopy copy(place.folder);
  Outcome done = copy.create(leaf);
  if (!done.ok()) return in_place_or_fail(Step::create, done.failure);
  // What only an empty file takes, and a check that nothing the file
  // carries is beyond this process: a copy that cannot be given all of it
  // would change the file.
  platform::CopyFacts facts{};
  done = system().prepare_copy(target, copy.handle(), facts);
  if (!done.ok()) return in_place_or_fail(Step::prepare, done.failure);
  done = write_all(copy.handle(), content, size, 0);
  if (!done.ok()) return in_place_or_fail(Step::write, done.failure);
  // After the bytes, as their write clears the set-ID bits and a
  // capability.
  done = system().copy_attributes(target, file, copy.handle(), facts);
  if (!done.ok()) return in_place_or_fail(Step::give, done.failure);
  done = system().sync(copy.handle());
  if (!done.ok()) return in_place_or_fail(Step::flush, done.failure);
  done = copy.close();
  if (!done.ok()) return in_place_or_fail(Step::close, done.failure);
  const Replacing switched = switch_in(place.folder, leaf, copy, file, place.only_copy);
  // The new file is in place, so a failed flush of the folder is not a
  // failed save: at worst a crash now brings back the old file, whole, and
  // a report would tell the user the file had not been converted.
  if (switched == Replacing::done) system().sync(place.folder);
  return switched;
}

/// The in-place path: `length` bytes of `data` over the start of the file
/// `file`, open as `target`, which is then cut to `new_length` unless that is
/// -1 (a font keeps its length), and flushed; the original put back when
/// that fails.
std::int32_t write_in_place(Handle target, const FileStatus& file, const std::uint8_t* data,
                            std::size_t length, std::int64_t new_length,
                            const Original& original) {
  // The set-ID bits as the look at the target found them, a moment before:
  // no step of the save lies between that could change them.
  Privileges privileges{};
  Outcome known = system().read_privileges(target, file.permissions, privileges);
  if (!known.ok()) {
    set_failure(known.failure);
    return -1;
  }
  Outcome done = write_all(target, data, length, 0);
  if (done.ok() && new_length >= 0) done = system().truncate(target, new_length);
  if (done.ok()) done = system().restore_privileges(target, privileges);
  if (done.ok()) done = system().sync(target);
  if (done.ok()) return static_cast<std::int32_t>(length);
  // As far as the failed write may have reached; its own failures go
  // unreported, as the write's is the one that counts.
  Outcome back = write_all(target, original.data, std::min(length, original.size), 0);
  if (back.ok() && new_length >= 0) (void)system().truncate(target, original.length);
  (void)system().restore_privileges(target, privileges);
  (void)system().sync(target);
  // A short or failed write: the disk had no room, whatever the write set.
  error_code = ERR_DISK_FULL;
  return -1;
}

/// The replacing path for a font whose length is not the image's (another
/// program changed it since the load): the new bytes laid over the file's
/// bytes as they are now, which stay in `original`.
Replacing replace_changed(Place& place, Handle target, const FileStatus& file,
                          const LoadedFile& loaded, const NewContent& content,
                          Original& original) {
  if (file.size < 0 || file.size > kMaxLoadSize) {
    error_code = ERR_NO_MEMORY;
    return Replacing::failed;
  }
  if (!read_original(loaded, static_cast<std::size_t>(file.size), original)) {
    return Replacing::failed;
  }
  const std::size_t size = std::max(original.size, content.size);
  const OwnedBytes merged(static_cast<std::uint8_t*>(std::malloc(size)));
  if (merged == nullptr) {
    error_code = ERR_NO_MEMORY;
    return Replacing::failed;
  }
  std::memcpy(merged.get(), original.data, original.size);
  std::memcpy(merged.get(), content.data, content.size);
  return replace(place, target, file, merged.get(), size);
}

/// The original of a font: as the load read it, where the load kept it and
/// the file has the length the load found; else read through the handle
/// the load holds.
bool read_loaded(const Place&, const FileStatus& file, const LoadedFile& loaded, std::size_t size,
                 Original& original) {
  if (loaded.start != nullptr && size <= loaded.start_size && file.size == loaded.size) {
    original.data = loaded.start.get();
    original.size = size;
    original.length = file.size;
    return true;
  }
  return read_original(loaded, size, original);
}

/// Saves the font over the file that was there before, open as `target`,
/// once it is known to be the file loaded.
std::int32_t save_existing(Place& place, Handle target, const std::uint8_t* data,
                           std::uint16_t length, std::size_t image_length,
                           const LoadedFile& loaded) {
  FileStatus file{};
  Outcome known = system().status(target, file);
  if (!known.ok()) {
    set_failure(known.failure);
    return -1;
  }
  // The loaded file as it is now, when the name's file is not the one
  // loaded: an overlay's lower file, opened for writing, is copied up and
  // has a new identity, which the loaded handle then shows too.
  bool same = loaded.handle >= 0 && file.id == loaded.id;
  if (!same && loaded.handle >= 0) {
    FileStatus loaded_now{};
    known = system().status(loaded.handle, loaded_now);
    if (!known.ok()) {
      set_failure(known.failure);
      return -1;
    }
    same = file.id == loaded_now.id;
  }
  if (!same) {
    // The name leads to another file than the one loaded.
    error_code = ERR_ACCESS;
    return -1;
  }
  const NewContent content{data, length, image_length, true, read_loaded};
  return save_over(place, target, file, loaded, content);
}

}  // namespace

const PolicyRow* policy_rows(std::size_t& count) {
  count = std::size(kPolicy);
  return kPolicy;
}

bool copy_alone_fails(int failure) {
  const auto* end = std::end(kFailuresOfTheCopyAlone);
  return std::find(std::begin(kFailuresOfTheCopyAlone), end, failure) != end;
}

Then after_failure(Step step, int failure) {
  for (const PolicyRow& row : kPolicy) {
    if (row.step != step) continue;
    if (row.failure == failure || row.failure == kAnyFailure ||
        (row.failure == kOnlyTheCopy && copy_alone_fails(failure))) {
      return row.then;
    }
  }
  return Then::fail;
}

bool settle_place(const Outcome& opened, Place& place) {
  if (!opened.ok()) {
    set_failure(opened.failure);
    return false;
  }
  place.folder = static_cast<Handle>(opened.value);
  const char* slash = std::strrchr(place.real, '/');
  place.leaf = slash == nullptr ? place.real : slash + 1;
  return true;
}

OwnedName only_copy_name(Place& place) {
  if (place.only_copy == nullptr) return nullptr;
  // The leaf is cut off the real name, which the save no longer needs.
  place.real[place.leaf - place.real] = '\0';
  return join_names(place.real, place.only_copy.get());
}

Handle opened_handle(const Outcome& opened) {
  if (opened.ok()) return static_cast<Handle>(opened.value);
  set_failure(opened.failure);
  return -1;
}

int write_and_flush(Handle handle, const std::uint8_t* data, std::size_t length) {
  Outcome done = write_all(handle, data, length, 0);
  if (done.ok()) done = system().sync(handle);
  return done.failure;
}

bool read_original(const LoadedFile& loaded, std::size_t size, Original& original) {
  original.bytes.reset(static_cast<std::uint8_t*>(std::malloc(size > 0 ? size : 1)));
  if (original.bytes == nullptr) {
    error_code = ERR_NO_MEMORY;
    return false;
  }
  Outcome got = read_all(loaded.handle, original.bytes.get(), size, 0);
  if (!got.ok()) {
    set_failure(got.failure);
    return false;
  }
  original.data = original.bytes.get();
  original.size = static_cast<std::size_t>(got.value);
  return true;
}

HiddenCopy::~HiddenCopy() {
  close();
  if (made_ && !committed_) remove_if_same(folder_, name_, id_);
}

Outcome HiddenCopy::create(const char* leaf, bool hidden) {
  for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
    if (!beside_name(leaf, system().unique_number(), name_)) {
      return Outcome::refused(platform::kPathNotFound);
    }
    Outcome made = system().create_at(folder_, name_, hidden);
    // Another file under the same name: choose another name.
    if (!made.ok() && made.failure == platform::kFileExists) continue;
    if (!made.ok()) return made;
    handle_ = static_cast<Handle>(made.value);
    FileStatus status{};
    Outcome known = system().status(handle_, status);
    if (!known.ok()) {
      // Made a moment ago and not yet known by its identity: removed by
      // its name.
      close();
      system().remove_at(folder_, name_);
      return known;
    }
    made_ = true;
    id_ = status.id;
    return made;
  }
  return Outcome::refused(platform::kFileExists);
}

Outcome HiddenCopy::close() {
  if (handle_ < 0) return Outcome::success(0);
  Outcome closed = system().close(handle_);
  handle_ = -1;
  return closed;
}

Outcome HiddenCopy::move_aside(const char* leaf) {
  char aside[platform::kMaxName];
  for (int attempt = 0; attempt < kCopyNameAttempts; ++attempt) {
    if (!beside_name(leaf, system().unique_number(), aside, "other-")) {
      return Outcome::refused(platform::kPathNotFound);
    }
    const Outcome moved = system().rename_to_free_at(folder_, name_, aside);
    // Another file under the name: choose another.
    if (!moved.ok() && moved.failure == platform::kFileExists) continue;
    if (moved.ok()) std::memcpy(name_, aside, std::strlen(aside) + 1);
    return moved;
  }
  return Outcome::refused(platform::kFileExists);
}

std::int32_t save_over(Place& place, Handle target, const FileStatus& file,
                       const LoadedFile& loaded, const NewContent& content) {
  Original original;
  if (choose_path(file, place) == Path::replaced) {
    Replacing replaced = Replacing::in_place;
    if (!content.keeps_length) {
      replaced = replace(place, target, file, content.data, content.size);
    } else if (file.size == static_cast<std::int64_t>(content.image_size)) {
      replaced = replace(place, target, file, content.data, content.image_size);
    } else {
      replaced = replace_changed(place, target, file, loaded, content, original);
    }
    if (replaced == Replacing::done) return static_cast<std::int32_t>(content.size);
    if (replaced == Replacing::failed) return -1;
  }
  if (original.data == nullptr &&
      !content.read_back(place, file, loaded, content.size, original)) {
    return -1;
  }
  const std::int64_t new_length =
      content.keeps_length ? -1 : static_cast<std::int64_t>(content.size);
  return write_in_place(target, file, content.data, content.size, new_length, original);
}

std::int32_t write_whole_file(const char* name, const std::uint8_t* data, std::uint16_t length,
                              std::size_t image_length, const LoadedFile& loaded,
                              OwnedName* only_copy) {
  Place place;
  if (!find_folder(name, place)) return -1;
  std::int32_t result = -1;
  bool created = false;
  const Handle target = open_or_create(place, loaded, created);
  if (target >= 0) {
    // From before the first byte is written until the file is whole again.
    system().hold_signals();
    if (!created) {
      result = save_existing(place, target, data, length, image_length, loaded);
    } else if (write_and_flush(target, data, length) == 0) {
      result = length;
    } else {
      error_code = ERR_DISK_FULL;
    }
    // The close's code stays pending, to be reported; a file written whole
    // is kept even so.
    Outcome closed = system().close(target);
    if (!closed.ok()) set_failure(closed.failure);
    // A file made for this save and not written whole is not left behind.
    if (created && result < 0) system().remove_at(place.folder, place.leaf);
    system().release_signals();
  }
  system().close(place.folder);
  if (only_copy != nullptr) *only_copy = only_copy_name(place);
  return result;
}

}  // namespace hanpat::fileio
