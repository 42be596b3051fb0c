// The formatter on any format and any arguments, in both modes.
//
// Input: one byte, the size of the small buffer (0 to 255); the format, up
// to a NUL or the end; then the arguments, each a tag byte: 's' a string up
// to the next NUL or the end, 'z' the null pointer, any other tag a number
// of the next four bytes, low byte first.
//
// Checked: the driver mode and the buffer mode emit the same character
// values; the standard driver turns them into exactly the bytes its rules
// give; a buffer of exactly the output's size holds the output, and a small
// buffer holds the whole units that fit and a NUL, with nothing written past
// its size; and every conversion on which hanpat's rules and C's agree
// prints what snprintf prints.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver_model.h"
#include "platform/fake_system.h"

namespace hanpat::fuzz {
namespace {

using console::FormatArg;

constexpr std::size_t kMaxArgs = 16;
constexpr char kGuard = '\xA5';

struct Input {
  std::size_t small_size = 0;
  std::string format;
  std::vector<std::string> texts;  // the strings the arguments point to
  std::vector<FormatArg> args;
};

Input parse(const std::uint8_t* data, std::size_t size) {
  Input in;
  std::size_t at = 0;
  if (at < size) in.small_size = data[at++];
  while (at < size && data[at] != 0) in.format.push_back(static_cast<char>(data[at++]));
  ++at;
  // Strings first, so that the pointers into them stay valid.
  in.texts.reserve(kMaxArgs);
  while (at < size && in.args.size() < kMaxArgs) {
    const std::uint8_t tag = data[at++];
    if (tag == 's') {
      std::string& text = in.texts.emplace_back();
      while (at < size && data[at] != 0) text.push_back(static_cast<char>(data[at++]));
      ++at;
      in.args.emplace_back(text.c_str());
    } else if (tag == 'z') {
      in.args.emplace_back(nullptr);
    } else {
      std::uint32_t number = 0;
      for (int shift = 0; shift < 32 && at < size; shift += 8) {
        number |= static_cast<std::uint32_t>(data[at++]) << shift;
      }
      in.args.emplace_back(number);
    }
  }
  return in;
}

// ------------------------------------------------- the units, by driver

std::vector<std::uint16_t>* recorded = nullptr;

void record_unit(std::uint16_t value) { recorded->push_back(value); }
void ignore(std::uint16_t) {}

const console::OutputDriver kRecorder = {record_unit, ignore, ignore};

/// The character values that print_format hands to the active put_char.
int units_of(const Input& in, std::vector<std::uint16_t>& units) {
  recorded = &units;
  const console::OutputDriver& previous = console::select_driver(kRecorder);
  const int result = console::print_format_list(in.format.c_str(), in.args);
  console::select_driver(previous);
  recorded = nullptr;
  return result;
}

/// The bytes a buffer receives for `units`: the low byte, then the high
/// byte when it is not 0.
std::string stored_bytes(const std::vector<std::uint16_t>& units) {
  std::string bytes;
  for (std::uint16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    if ((unit >> 8) != 0) bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

/// How many bytes of whole units a buffer of `size` bytes takes while
/// keeping one byte free for the NUL.
std::size_t fitting_bytes(const std::vector<std::uint16_t>& units, std::size_t size) {
  std::size_t used = 0;
  for (std::uint16_t unit : units) {
    const std::size_t need = (unit >> 8) != 0 ? 2 : 1;
    if (used + need + 1 > size) break;
    used += need;
  }
  return used;
}

/// Formats into a heap buffer of exactly `size` bytes, filled with the
/// guard first, so that the sanitizer sees any write past it.
void check_buffer(const Input& in, std::size_t size, int driven_result,
                  const std::vector<std::uint16_t>& units) {
  const std::string bytes = stored_bytes(units);
  const std::unique_ptr<char[]> buffer(new char[size]);
  std::memset(buffer.get(), kGuard, size);
  const int result = console::format_to_buffer_list(buffer.get(), size, in.format.c_str(), in.args);

  std::string expected;
  if (bytes.size() + 1 <= size) {
    check(result == driven_result, "a buffer with room gives the driver mode's result");
    expected = bytes;
    if (result == console::kFormatDone) expected.push_back('\0');
  } else {
    check(result == console::kFormatTruncated, "a buffer without room gives truncated");
    if (size != 0) expected = bytes.substr(0, fitting_bytes(units, size)) + '\0';
  }
  check(std::memcmp(buffer.get(), expected.data(), expected.size()) == 0,
        "the buffer holds the output's whole units that fit");
  for (std::size_t i = expected.size(); i < size; ++i) {
    check(buffer[i] == kGuard, "nothing is stored after the output");
  }
}

// ------------------------------------------------ agreement with snprintf

struct Conversion {
  std::string text;  // from the '%' to the letter
  bool left = false;
  bool zero = false;
  bool is_long = false;
  unsigned width = 0;  // as written, held at 1000 when larger
  char letter = 0;
};

/// The conversions of the format up to the first unsupported one, read by
/// the formatter's parsing rules: '-', then '0', the width, 'l', a letter.
std::vector<Conversion> conversions_of(const std::string& format) {
  std::vector<Conversion> found;
  for (std::size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      ++at;
      continue;
    }
    const std::size_t start = at++;
    Conversion c;
    if (at < format.size() && format[at] == '-') c.left = true, ++at;
    if (at < format.size() && format[at] == '0') c.zero = true, ++at;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
      c.width = std::min(1000u, c.width * 10 + static_cast<unsigned>(format[at++] - '0'));
    }
    if (at < format.size() && format[at] == 'l') c.is_long = true, ++at;
    if (at >= format.size() || std::strchr("csduxX", format[at]) == nullptr) break;
    c.letter = format[at++];
    c.text = format.substr(start, at - start);
    found.push_back(c);
  }
  return found;
}

/// C's format for the conversion, or "" where the two sets of rules differ:
/// a width of 256 or more (hanpat keeps it modulo 256), zero fill of a
/// negative number (hanpat fills ahead of the sign), a string that would be
/// filled on the left by C or is the null pointer, zero fill of a string, a
/// character other than a printable byte, or one with a width or a flag
/// that C would apply.
std::string c_format(const Conversion& c, const FormatArg& arg, long& number) {
  if (c.width >= 256) return "";
  std::string text = "%";
  if (c.left) text += '-';
  if (c.zero) text += '0';
  if (c.width != 0) text += std::to_string(c.width);
  const std::uint32_t word = c.is_long ? arg.number() : (arg.number() & 0xFFFFu);
  switch (c.letter) {
    case 'd':
      number = c.is_long ? static_cast<std::int32_t>(word) : static_cast<std::int16_t>(word);
      if (c.zero && !c.left && number < 0) return "";
      return text + "ld";
    case 'u':
    case 'x':
    case 'X':
      number = static_cast<long>(word);
      return text + 'l' + c.letter;
    case 's':
      if (arg.text() == nullptr || c.zero) return "";
      if (!c.left && c.width > std::strlen(arg.text())) return "";
      return text + 's';
    case 'c':
      number = static_cast<long>(arg.number() & 0xFFFFu);
      if (c.is_long || c.zero || c.width > 1 || number < 0x20 || number > 0x7E) return "";
      return text + 'c';
    default:
      return "";
  }
}

void check_against_c(const Input& in) {
  std::size_t next_arg = 0;
  for (const Conversion& c : conversions_of(in.format)) {
    const FormatArg arg = next_arg < in.args.size() ? in.args[next_arg] : FormatArg{};
    ++next_arg;
    long number = 0;
    const std::string c_text = c_format(c, arg, number);
    if (c_text.empty()) continue;

    const std::size_t room = 300 + (arg.text() != nullptr ? std::strlen(arg.text()) : 0);
    std::vector<char> ours(room), theirs(room);
    check(console::format_to_buffer(ours.data(), room, c.text.c_str(), arg) == console::kFormatDone,
          "a single conversion formats");
    const auto as_unsigned = static_cast<unsigned long>(number);
    int written = 0;
    if (c.letter == 's') {
      written = std::snprintf(theirs.data(), room, c_text.c_str(), arg.text());
    } else if (c.letter == 'c') {
      written = std::snprintf(theirs.data(), room, c_text.c_str(), static_cast<int>(number));
    } else if (c.letter == 'd') {
      written = std::snprintf(theirs.data(), room, c_text.c_str(), number);
    } else {
      written = std::snprintf(theirs.data(), room, c_text.c_str(), as_unsigned);
    }
    check(written >= 0 && static_cast<std::size_t>(written) < room, "C's output fits");
    if (std::strcmp(ours.data(), theirs.data()) != 0) {
      (void)std::fprintf(stderr, "%s gives [%s], C's %s gives [%s]\n", c.text.c_str(), ours.data(),
                   c_text.c_str(), theirs.data());
      check(false, "hanpat and C agree on this conversion");
    }
  }
}

}  // namespace
}  // namespace hanpat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hanpat;
  using fuzz::check;
  const fuzz::Input in = fuzz::parse(data, size);

  std::vector<std::uint16_t> units;
  const int driven = fuzz::units_of(in, units);
  check(driven == console::kFormatDone || driven == console::kFormatUnsupported,
        "the driver mode ends done or unsupported");

  platform::FakeSystem fake;
  platform::System* previous = platform::use_system(&fake);
  console::select_driver(console::stdout_driver);
  const int printed = console::print_format_list(in.format.c_str(), in.args);
  platform::use_system(previous);
  std::string expected_out;
  for (std::uint16_t unit : units) expected_out += fuzz::expected_put_char(unit);
  check(printed == driven, "the standard driver gives the same result");
  check(fake.out == expected_out, "standard output receives the units by the driver's rules");
  check(fake.err.empty() && fake.calls.empty(), "nothing else is touched");

  fuzz::check_buffer(in, fuzz::stored_bytes(units).size() + 1, driven, units);
  fuzz::check_buffer(in, in.small_size, driven, units);
  fuzz::check_against_c(in);
  return 0;
}
