#include "fileio/fileio.h"

#include <cstdlib>
#include <cstring>

#include "error/error_code.h"
#include "fileio/failure_table.h"
#include "report/report.h"

namespace hanpat::fileio {

using platform::Outcome;
using platform::system;

OwnedName join_names(const char* first, const char* second) {
  const std::size_t first_length = std::strlen(first);
  const std::size_t second_length = std::strlen(second);
  auto* joined = static_cast<char*>(std::malloc(first_length + second_length + 1));
  if (joined == nullptr) return nullptr;
  std::memcpy(joined, first, first_length);
  std::memcpy(joined + first_length, second, second_length);
  joined[first_length + second_length] = '\0';
  return OwnedName(joined);
}

OwnedName add_default_extension(const char* name, const char* extension) {
  return join_names(name, std::strchr(name, '.') == nullptr ? extension : "");
}

Outcome read_all(platform::Handle handle, void* buffer, std::size_t count, std::int64_t offset) {
  auto* at = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    Outcome got = system().read(handle, at + done, count - done,
                                offset + static_cast<std::int64_t>(done));
    if (!got.ok()) return got;
    if (got.value == 0) break;
    done += static_cast<std::size_t>(got.value);
  }
  return Outcome::success(static_cast<std::int64_t>(done));
}

Outcome write_all(platform::Handle handle, const void* data, std::size_t count,
                  std::int64_t offset) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < count) {
    const std::int64_t where =
        offset == kAtItsPosition ? offset : offset + static_cast<std::int64_t>(done);
    Outcome put = system().write(handle, at + done, count - done, where);
    if (!put.ok()) return put;
    // A system that takes nothing and reports no error has no room.
    if (put.value == 0) return Outcome::refused(platform::kDiskFull);
    done += static_cast<std::size_t>(put.value);
  }
  return Outcome::success(static_cast<std::int64_t>(done));
}

namespace {

/// How often the load opens a name again that led elsewhere once it was
/// locked, before it gives up.
constexpr int kLockAttempts = 16;

/// Opens `name` for reading and locks it, again and again while the name
/// leads to another file once the lock is taken: a run that held the lock
/// may have replaced the file meanwhile. Fills `status`; gives the handle,
/// or -1 with the code pending.
platform::Handle open_locked(const char* name, platform::FileStatus& status) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // The open tells the file's status: a status that cannot be had is a
    // file without a length, too large.
    Outcome opened = system().open_read(name, status);
    if (!opened.ok()) {
      set_failure(opened.failure);
      return -1;
    }
    const auto handle = static_cast<platform::Handle>(opened.value);
    // A pipe or a terminal is refused at once, before any wait.
    if (status.kind == platform::FileKind::other) return handle;
    // A refused lock is no failure: the run goes on without one.
    system().lock(handle);
    platform::FileId now{};
    if (system().identify(name, now).ok() && now == status.id) return handle;
    system().close(handle);
  }
  error_code = ERR_ACCESS;
  return -1;
}

/// Closes `handle` after a failed load; its own failure goes unreported.
std::uint8_t* give_up(platform::Handle handle, std::int16_t code) {
  system().close(handle);
  if (code != 0) error_code = code;
  return nullptr;
}

}  // namespace

std::uint8_t* load_whole_file(const char* name, std::uint16_t& count, LoadedFile& loaded) {
  loaded = LoadedFile{};
  platform::FileStatus status{};
  const platform::Handle handle = open_locked(name, status);
  if (handle < 0) return nullptr;
  // A pipe or a terminal has no length to be had.
  if (status.kind == platform::FileKind::other || status.size < 0 || status.size > kMaxLoadSize) {
    return give_up(handle, ERR_NO_MEMORY);
  }
  // At least one byte, so that an empty file is not taken for no memory.
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(status.size > 0 ? static_cast<std::size_t>(status.size) : 1));
  if (buffer == nullptr) return give_up(handle, ERR_NO_MEMORY);

  Outcome got = read_all(handle, buffer, static_cast<std::size_t>(status.size), 0);
  if (!got.ok()) {
    std::free(buffer);
    set_failure(got.failure);
    return give_up(handle, 0);
  }
  count = static_cast<std::uint16_t>(got.value);
  loaded = LoadedFile{handle, status.id, status.size, nullptr, 0};
  return buffer;
}

void keep_start(LoadedFile& loaded, const std::uint8_t* image, std::size_t count) {
  loaded.start.reset(static_cast<std::uint8_t*>(std::malloc(count > 0 ? count : 1)));
  loaded.start_size = loaded.start != nullptr ? count : 0;
  if (loaded.start != nullptr) std::memcpy(loaded.start.get(), image, count);
}

void close_loaded_file(LoadedFile& loaded) {
  if (loaded.handle < 0) return;
  Outcome closed = system().close(loaded.handle);
  if (!closed.ok()) set_failure(closed.failure);
  loaded.handle = -1;
}

std::int32_t save_whole_file(const char* base, const char* suffix, const std::uint8_t* data,
                             std::uint16_t length, std::size_t image_length, LoadedFile& loaded) {
  // Composed without a fixed size, so that a name of any length the system
  // takes can be saved.
  OwnedName target = join_names(base, suffix);
  if (target == nullptr) {
    error_code = ERR_NO_MEMORY;
    report::report_file_error(base);
  }
  OwnedName only_copy;
  std::int32_t result =
      write_whole_file(target.get(), data, length, image_length, loaded, &only_copy);
  // The lock ends only now that the file is whole: a run waiting for it
  // finds the converted file.
  close_loaded_file(loaded);
  // The user learns where the font is now: the access message names it.
  report::report_file_error(only_copy != nullptr ? only_copy.get() : target.get());
  return result;
}

}  // namespace hanpat::fileio
