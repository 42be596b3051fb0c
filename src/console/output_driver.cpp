// The output drivers and the screen operations. On a host terminal the
// PC-9801 console functions become ECMA-48 control sequences, sent through
// the selected stream like any other output. The drivers send byte by byte;
// the bytes of one operation or one message are collected and leave the
// process together.
#include "console/console.h"
#include "platform/system.h"

namespace hanpat::console {
namespace {

constexpr std::uint8_t kEscape = 0x1B;

/// The bytes collected for one stream and not yet handed over. The room
/// holds a message with the longest name that a command line carries
/// (Linux passes 128 KiB in one argument, Windows 32,767 characters in all).
struct Collected {
  bool to_stdout;
  std::size_t count;
  std::uint8_t bytes[132 * 1024];
};
constinit Collected collected{};

/// How many OutputMessage objects live now.
constinit unsigned message_depth = 0;

/// Adds `byte` to what is collected for standard output or standard error;
/// outside a message it leaves at once.
void collect(std::uint8_t byte, bool to_stdout) {
  // Bytes for the other stream go first, so that the order stays; so do
  // those of a message that fills the room.
  if (collected.count != 0 &&
      (collected.to_stdout != to_stdout || collected.count == sizeof collected.bytes)) {
    flush_output();
  }
  collected.to_stdout = to_stdout;
  collected.bytes[collected.count++] = byte;
  if (message_depth == 0) flush_output();
}

/// Sends `text` through raw_out_byte, or to standard output when `to_stdout`.
void send(const char* text, bool to_stdout = false) {
  for (; *text != '\0'; ++text) {
    auto byte = static_cast<std::uint8_t>(*text);
    if (to_stdout) {
      collect(byte, true);
    } else {
      raw_out_byte(byte);
    }
  }
}

/// Sends the decimal digits of `number` through raw_out_byte.
void send_number(unsigned number) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) raw_out_byte(static_cast<std::uint8_t>(digits[--count]));
}

void standard_put_char(std::uint16_t value) {
  if (value == 0) return;
  auto byte = static_cast<std::uint8_t>(value & 0xFF);
  if ((value >> 8) != 0) {
    // The first byte of a double-byte character goes out as it is.
    raw_out_byte(byte);
    byte = static_cast<std::uint8_t>(value >> 8);
  }
  if (byte == 0x0C) byte = 0x1A;  // the PC-9801 console's clear screen
  raw_out_byte(byte);
  if (byte == 0x0A) raw_out_byte(0x0D);
  if (byte == 0x08) {
    raw_out_byte(0x20);
    raw_out_byte(0x08);
  }
}

void standard_set_position(std::uint16_t position) {
  raw_out_byte(kEscape);
  raw_out_byte('[');
  send_number((position >> 8) + 1u);
  raw_out_byte(';');
  send_number((position & 0xFFu) + 1u);
  raw_out_byte('H');
}

void standard_set_colour(std::uint16_t code) {
  std::uint8_t attribute = colour_to_attribute(code);
  // The attribute's colour bits are blue, red, green from bit 5 up; the
  // terminal's colour numbers have red, green, blue from bit 0 up.
  unsigned grb = attribute >> 5;
  unsigned rgb = ((grb >> 1) & 1u) | (((grb >> 2) & 1u) << 1) | ((grb & 1u) << 2);
  raw_out_byte(kEscape);
  send("[0;3");
  raw_out_byte(static_cast<std::uint8_t>('0' + rgb));
  if ((attribute & 0x04) != 0) send(";7");
  raw_out_byte('m');
}

}  // namespace

constinit const OutputDriver stdout_driver = {standard_put_char, standard_set_position,
                                              standard_set_colour};
constinit const OutputDriver stderr_driver = {standard_put_char, standard_set_position,
                                              standard_set_colour};

constinit ActiveDriver active_driver = {&stdout_driver,
                                        {standard_put_char, standard_set_position,
                                         standard_set_colour}};
constinit std::uint16_t cursor_position = 0;
constinit std::uint8_t current_colour = 7;

OutputMessage::OutputMessage() { ++message_depth; }

OutputMessage::~OutputMessage() {
  if (--message_depth == 0) flush_output();
}

void flush_output() {
  if (collected.count == 0) return;
  const std::size_t count = collected.count;
  collected.count = 0;
  // A failed write to a stream goes unnoticed, as it always has.
  platform::System& sys = platform::system();
  if (collected.to_stdout) {
    (void)sys.put_stdout_bytes(collected.bytes, count);
  } else {
    (void)sys.put_stderr_bytes(collected.bytes, count);
  }
}

const OutputDriver& select_driver(const OutputDriver& driver) {
  flush_output();
  const OutputDriver& previous = *active_driver.selected;
  active_driver.slots = driver;
  active_driver.selected = &driver;
  return previous;
}

void raw_out_byte(std::uint8_t byte) { collect(byte, active_driver.selected == &stdout_driver); }

void put_char(std::uint16_t value) {
  const OutputMessage message;
  active_driver.slots.put_char(value);
}

void put_repeat(std::uint16_t value, std::uint16_t count) {
  const OutputMessage message;
  for (; count != 0; --count) active_driver.slots.put_char(value);
}

std::uint16_t move_to(std::uint16_t column, std::uint16_t row) {
  const OutputMessage message;
  std::uint16_t previous = cursor_position;
  cursor_position = static_cast<std::uint16_t>(((row & 0xFFu) << 8) | (column & 0xFFu));
  active_driver.slots.set_position(cursor_position);
  return previous;
}

std::uint16_t set_colour(std::uint16_t code) {
  const OutputMessage message;
  std::uint8_t previous = current_colour;
  current_colour = static_cast<std::uint8_t>(code & 0xFF);
  active_driver.slots.set_colour(code);
  return previous;
}

void cursor_on() {
  const OutputMessage message;
  send("\x1b[?25h", true);
  active_driver.slots.put_char(0);
}

void cursor_off() {
  const OutputMessage message;
  send("\x1b[?25l", true);
}

std::uint8_t colour_to_attribute(std::uint16_t code) {
  unsigned attribute = ((code & 7u) << 5) | 0x01u;
  if ((code & 0x08u) != 0) attribute |= 0x04u;
  return static_cast<std::uint8_t>(attribute);
}

}  // namespace hanpat::console
