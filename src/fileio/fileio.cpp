#include "fileio/fileio.h"

#include <cstdlib>
#include <cstring>

#include "fileio/error_code.h"
#include "report/report.h"

namespace hanpat {

std::int16_t error_code = 0;

namespace fileio {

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

std::uint8_t* read_and_close(platform::Handle handle, std::int64_t length, std::uint16_t& count,
                             bool& closed) {
  closed = false;
  std::uint8_t* buffer = nullptr;
  if (length >= 0 && length <= kMaxLoadSize) {
    // At least one byte, so that an empty file is not taken for no memory.
    buffer = static_cast<std::uint8_t*>(std::malloc(length > 0 ? length : 1));
  }
  if (buffer == nullptr) {
    system().close(handle);
    error_code = ERR_NO_MEMORY;
    return nullptr;
  }

  Outcome got = system().read(handle, buffer, static_cast<std::size_t>(length));
  if (!got.ok()) {
    set_failure(got.failure);
    system().close(handle);
    std::free(buffer);
    return nullptr;
  }
  count = static_cast<std::uint16_t>(got.value);

  Outcome closing = system().close(handle);
  if (!closing.ok()) set_failure(closing.failure);
  closed = closing.ok();
  return buffer;
}

std::uint8_t* load_whole_file(const char* name, std::uint16_t& count) {
  Outcome opened = system().open_read(name);
  if (!opened.ok()) {
    set_failure(opened.failure);
    return nullptr;
  }
  const auto handle = static_cast<platform::Handle>(opened.value);
  // A length that cannot be had counts as too large.
  Outcome length = system().length(handle);
  bool closed = false;
  // A failed close does not fail the load: its code stays pending.
  return read_and_close(handle, length.ok() ? length.value : -1, count, closed);
}

std::int32_t save_whole_file(const char* base, const char* suffix, const std::uint8_t* data,
                             std::uint16_t length, std::size_t image_length) {
  // Composed without a fixed size, so that a name of any length the system
  // takes can be saved.
  OwnedName target = join_names(base, suffix);
  if (target == nullptr) {
    error_code = ERR_NO_MEMORY;
    report::report_file_error(base);
  }
  std::int32_t result = write_whole_file(target.get(), data, length, image_length);
  report::report_file_error(target.get());
  return result;
}

}  // namespace fileio
}  // namespace hanpat
