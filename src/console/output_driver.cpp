// The output drivers and the screen operations. On a host terminal the
// PC-9801 console functions become ECMA-48 control sequences, sent byte by
// byte through the selected stream like any other output.
#include "console/console.h"
#include "platform/system.h"

namespace hanpat::console {
namespace {

constexpr std::uint8_t kEscape = 0x1B;

/// Sends `text` through raw_out_byte, or to standard output when `to_stdout`.
void send(const char* text, bool to_stdout = false) {
  for (; *text != '\0'; ++text) {
    auto byte = static_cast<std::uint8_t>(*text);
    if (to_stdout) {
      platform::system().put_stdout(byte);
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

const OutputDriver& select_driver(const OutputDriver& driver) {
  const OutputDriver& previous = *active_driver.selected;
  active_driver.slots = driver;
  active_driver.selected = &driver;
  return previous;
}

void raw_out_byte(std::uint8_t byte) {
  if (active_driver.selected == &stdout_driver) {
    platform::system().put_stdout(byte);
  } else {
    platform::system().put_stderr(byte);
  }
}

void put_char(std::uint16_t value) { active_driver.slots.put_char(value); }

void put_repeat(std::uint16_t value, std::uint16_t count) {
  for (; count != 0; --count) active_driver.slots.put_char(value);
}

std::uint16_t move_to(std::uint16_t column, std::uint16_t row) {
  std::uint16_t previous = cursor_position;
  cursor_position = static_cast<std::uint16_t>(((row & 0xFFu) << 8) | (column & 0xFFu));
  active_driver.slots.set_position(cursor_position);
  return previous;
}

std::uint16_t set_colour(std::uint16_t code) {
  std::uint8_t previous = current_colour;
  current_colour = static_cast<std::uint8_t>(code & 0xFF);
  active_driver.slots.set_colour(code);
  return previous;
}

void cursor_on() {
  send("\x1b[?25h", true);
  active_driver.slots.put_char(0);
}

void cursor_off() { send("\x1b[?25l", true); }

std::uint8_t colour_to_attribute(std::uint16_t code) {
  unsigned attribute = ((code & 7u) << 5) | 0x01u;
  if ((code & 0x08u) != 0) attribute |= 0x04u;
  return static_cast<std::uint8_t>(attribute);
}

}  // namespace hanpat::console
