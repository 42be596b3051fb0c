// The save: the narrowed content written over a file so that a failure, or
// a crash at any moment, never leaves a mix of old and new bytes.
#include <cstdlib>
#include <cstring>

#include "fileio/error_code.h"
#include "fileio/fileio.h"

namespace hanpat::fileio {

using platform::Outcome;
using platform::system;

namespace {

using platform::FileStatus;
using platform::Handle;

/// Opens the existing file for writing, or creates it when there is none;
/// `created` tells which. Gives the handle, or -1 with the code pending.
Handle open_target(const char* name, bool& created) {
  created = false;
  Outcome opened = system().open_write(name);
  if (opened.ok()) return static_cast<Handle>(opened.value);
  set_failure(opened.failure);
  if (error_code != ERR_NOT_FOUND) return -1;

  error_code = 0;
  Outcome made = system().create(name);
  if (!made.ok()) {
    set_failure(made.failure);
    return -1;
  }
  created = true;
  return static_cast<Handle>(made.value);
}

/// Closes `handle`; a failure leaves its code pending. Gives whether it closed cleanly.
bool close_noting(Handle handle) {
  Outcome closed = system().close(handle);
  if (!closed.ok()) set_failure(closed.failure);
  return closed.ok();
}

/// Writes all `length` bytes; gives whether every byte was written.
bool write_all(Handle handle, const std::uint8_t* data, std::size_t length) {
  if (length == 0) return true;
  Outcome written = system().write(handle, data, length);
  return written.ok() && static_cast<std::size_t>(written.value) == length;
}

/// The file's bytes as they are now, kept so that a failed save can leave
/// them as they were.
struct Original {
  OwnedBytes bytes;
  std::size_t size = 0;
};

/// Reads the named file whole, `status` giving its length; gives false with
/// the code pending when it cannot, a failed close included. The file was
/// loaded a moment ago, so only something that grew it since can make it too
/// large (code 8).
bool read_original(const char* name, const FileStatus& status, Original& original) {
  Outcome opened = system().open_read(name);
  if (!opened.ok()) {
    set_failure(opened.failure);
    return false;
  }
  std::uint16_t count = 0;
  bool closed = false;
  original.bytes.reset(
      read_and_close(static_cast<Handle>(opened.value), status.size, count, closed));
  original.size = count;
  return original.bytes != nullptr && closed;
}

/// Writes the original bytes back over the start of the file, as far as a
/// failed write of `length` bytes may have reached. Its own failures go
/// unreported: the failure that made it necessary is the one reported.
void put_back(const char* name, const Original& original, std::size_t length) {
  Outcome opened = system().open_write(name);
  if (!opened.ok()) return;
  const auto handle = static_cast<Handle>(opened.value);
  write_all(handle, original.bytes.get(), length < original.size ? length : original.size);
  system().close(handle);
}

/// Writes over the start of the file through `handle`, which it closes. A
/// failure puts the original bytes back, or removes the file when it was
/// only just created (`original` null).
std::int32_t save_in_place(const char* name, Handle handle, const std::uint8_t* data,
                           std::uint16_t length, const Original* original) {
  const bool written = write_all(handle, data, length);
  const bool closed = close_noting(handle);
  if (written && closed) return length;
  if (original != nullptr) {
    put_back(name, *original, length);
  } else {
    system().remove(name);
  }
  if (!written) {
    // A short or failed write: the disk had no room, whatever the write set.
    error_code = ERR_DISK_FULL;
    return -1;
  }
  return length;  // the close's code stays pending and is reported
}

/// Removes a new file that is not to replace the target after all.
void discard(Handle handle, const char* name) {
  system().close(handle);
  system().remove(name);
}

}  // namespace

platform::Handle open_or_create(const char* name) {
  bool created = false;
  return open_target(name, created);
}

std::int32_t write_whole_file(const char* name, const std::uint8_t* data, std::uint16_t length,
                              std::size_t image_length) {
  // The existing file is opened for writing first: a file that may not be
  // written is refused before anything else happens.
  bool created = false;
  const Handle target = open_target(name, created);
  if (target < 0) return -1;
  if (created) return save_in_place(name, target, data, length, nullptr);

  FileStatus status{};
  Outcome known = system().status(target, status);
  if (!known.ok()) {
    set_failure(known.failure);
    system().close(target);
    return -1;
  }

  // The original bytes are read back only when they are needed: to put them
  // back after a failed write in place, or when the image in memory does not
  // hold the whole file.
  const std::size_t image = image_length > length ? image_length : length;
  Original original;
  auto have_original = [&]() {
    if (original.bytes != nullptr) return true;
    if (read_original(name, status, original)) return true;
    system().close(target);
    return false;
  };
  auto in_place = [&]() -> std::int32_t {
    if (!have_original()) return -1;
    return save_in_place(name, target, data, length, &original);
  };

  // A file with more names than one, or no plain file, must stay the same
  // file: replacing it would part it from its other names or its kind.
  if (status.links > 1 || !status.regular) return in_place();
  const bool whole_image = status.size >= 0 && static_cast<std::size_t>(status.size) == image;
  if (!whole_image && !have_original()) return -1;

  // Otherwise the complete new content goes to a new file beside the real
  // target, which then takes the target's place in one step: a failure or a
  // crash at any moment leaves either the old file or the new one.
  char real[platform::kMaxName];
  Outcome resolved = system().real_name(name, real);
  if (!resolved.ok()) {
    set_failure(resolved.failure);
    system().close(target);
    return -1;
  }
  char temporary[platform::kMaxName];
  Outcome made = system().create_beside(real, temporary);
  if (!made.ok() && made.failure == platform::kAccessDenied) {
    // A folder that may not be written: the file is saved in place.
    return in_place();
  }
  if (!made.ok()) {
    set_failure(made.failure);
    system().close(target);
    return -1;
  }
  const auto copy = static_cast<Handle>(made.value);

  Outcome owned = system().copy_owner_and_mode(copy, status);
  if (!owned.ok()) {
    discard(copy, temporary);
    // An owner or group that this process cannot give a new file.
    if (owned.failure == platform::kAccessDenied) return in_place();
    set_failure(owned.failure);
    system().close(target);
    return -1;
  }
  if (!close_noting(target)) {
    discard(copy, temporary);
    return -1;
  }

  // The new content is the data over the start of the old bytes, so that
  // the file keeps its length just as a write in place would leave it: the
  // image itself when it holds the whole file, else the data laid over the
  // original, which is not needed any more (the target stays as it is until
  // the rename).
  const std::uint8_t* content = data;
  std::size_t content_size = image;
  if (!whole_image) {
    if (length > original.size) {
      original.bytes.reset(static_cast<std::uint8_t*>(std::malloc(length)));
      if (original.bytes == nullptr) {
        discard(copy, temporary);
        error_code = ERR_NO_MEMORY;
        return -1;
      }
      original.size = length;
    }
    std::memcpy(original.bytes.get(), data, length);
    content = original.bytes.get();
    content_size = original.size;
  }
  if (!write_all(copy, content, content_size) || !system().sync(copy).ok()) {
    discard(copy, temporary);
    error_code = ERR_DISK_FULL;
    return -1;
  }
  if (!close_noting(copy)) {
    system().remove(temporary);
    return -1;
  }
  Outcome renamed = system().rename(temporary, real);
  if (!renamed.ok()) {
    set_failure(renamed.failure);
    system().remove(temporary);
    return -1;
  }
  // The new file is in place, so a failed flush of the folder is not a
  // failed save: at worst a crash now brings back the old file, whole, and
  // a report would tell the user the file had not been converted.
  system().sync_folder_of(real);
  return length;
}

}  // namespace hanpat::fileio
