// The console library: exchangeable output drivers for standard output and
// standard error with the PC-9801 console's character conventions, the
// screen operations, and the formatter that prints every line hanpat shows.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hanpat::console {

// ---------------------------------------------------------------- drivers

/// A record of the three output operations. A character value holds a
/// single byte in its low 8 bits, or a Shift-JIS double-byte character with
/// its first byte low and its second byte high; only the whole value 0 means
/// nothing. A position word holds the column low and the row high.
struct OutputDriver {
  void (*put_char)(std::uint16_t value);
  void (*set_position)(std::uint16_t position);
  void (*set_colour)(std::uint16_t code);
};

/// The two records. They hold the same operations and differ only in
/// identity, which decides the stream that their bytes reach.
extern const OutputDriver stdout_driver;
extern const OutputDriver stderr_driver;

/// The selected record and the copy of its slots through which every output
/// goes.
struct ActiveDriver {
  const OutputDriver* selected;
  OutputDriver slots;
};
extern ActiveDriver active_driver;

/// The position last given to move_to: column low, row high; 0 at start.
extern std::uint16_t cursor_position;
/// The colour code last given to set_colour; 7 (white) at start.
extern std::uint8_t current_colour;

/// Hands over the bytes collected for the stream selected so far, then
/// copies `driver`'s slots into the active set and makes it the selected
/// record; gives the record selected before.
const OutputDriver& select_driver(const OutputDriver& driver);

/// Sends one byte, untranslated, to the stream of the selected record:
/// collected while an OutputMessage lives, otherwise handed over at once.
void raw_out_byte(std::uint8_t byte);

// ------------------------------------------------------------ messages

/// While one lives, the bytes that the drivers send are collected rather
/// than handed over one by one; when the outermost ends, they leave in one
/// call of the system, so that a message that several processes print at
/// once into one pipe arrives whole. Every screen operation and
/// print_format makes one for its own output; bytes and order stay as the
/// drivers send them.
class OutputMessage {
 public:
  OutputMessage();
  ~OutputMessage();
  OutputMessage(const OutputMessage&) = delete;
  OutputMessage& operator=(const OutputMessage&) = delete;
};

/// Hands the bytes collected so far over to their stream now, in one call
/// (in several only for an output longer than any message with a name that
/// a command line can carry). select_driver does so before it switches,
/// and exit_program before the process ends.
void flush_output();

// ------------------------------------------------------ screen operations

/// The active put_char.
void put_char(std::uint16_t value);
/// The active put_char with `value`, `count` times.
void put_repeat(std::uint16_t value, std::uint16_t count);
/// Stores (row * 256) + column, each taken as 8 bits, in cursor_position,
/// then calls the active set_position; gives the word held before.
std::uint16_t move_to(std::uint16_t column, std::uint16_t row);
/// Stores the low 8 bits of `code` in current_colour, then calls the active
/// set_colour with the whole value; gives the code held before.
std::uint16_t set_colour(std::uint16_t code);
/// Shows the text cursor, then calls the active put_char with 0.
void cursor_on();
/// Hides the text cursor.
void cursor_off();
/// The PC-9801 text attribute of a colour code: colour in bits 5 to 7,
/// reverse video in bit 2, bit 0 set. Bits 4 to 15 of `code` are ignored.
std::uint8_t colour_to_attribute(std::uint16_t code);

// -------------------------------------------------------------- formatter

/// One argument of a format. An integer keeps the low 32 bits of its value
/// (a conversion takes the low 16 of them, or all 32 under `l`); a string is
/// a NUL-terminated byte string or a null pointer.
class FormatArg {
 public:
  template <std::integral T>
  constexpr FormatArg(T number)  // NOLINT(google-explicit-constructor)
      : number_(static_cast<std::uint32_t>(number)) {}
  constexpr FormatArg(const char* text)  // NOLINT(google-explicit-constructor)
      : text_(text), is_text_(true) {}
  constexpr FormatArg(std::nullptr_t)  // NOLINT(google-explicit-constructor)
      : is_text_(true) {}
  constexpr FormatArg() = default;

  /// The number; 0 for a string.
  constexpr std::uint32_t number() const { return is_text_ ? 0 : number_; }
  /// The string; the null pointer for a number.
  constexpr const char* text() const { return is_text_ ? text_ : nullptr; }

 private:
  std::uint32_t number_ = 0;
  const char* text_ = nullptr;
  bool is_text_ = false;
};

/// Results of the formatter.
enum FormatResult : int {
  kFormatDone = 0,         ///< the whole format was processed
  kFormatUnsupported = 1,  ///< stopped at an unsupported conversion
  kFormatTruncated = 2,    ///< the buffer was full; what fitted ends in NUL
};

/// Formats through the active put_char, its whole output one message (see
/// OutputMessage). Gives kFormatDone or kFormatUnsupported.
int print_format_list(const char* format, std::span<const FormatArg> args);

/// Formats into `buffer` of `size` bytes, storing every value unchanged.
/// kFormatDone: the output and its NUL are stored. kFormatUnsupported:
/// the output up to the bad conversion is stored, with no NUL. Output that
/// does not fit stops the formatting with kFormatTruncated, the stored part
/// ending in a NUL (nothing at all when `size` is 0). Nothing is ever
/// written past `size` bytes.
int format_to_buffer_list(char* buffer, std::size_t size, const char* format,
                          std::span<const FormatArg> args);

/// print_format_list with the arguments listed in place.
template <typename... Args>
int print_format(const char* format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return print_format_list(format, list);
}

/// format_to_buffer_list with the arguments listed in place.
template <typename... Args>
int format_to_buffer(char* buffer, std::size_t size, const char* format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  return format_to_buffer_list(buffer, size, format, list);
}

}  // namespace hanpat::console
