// The formatter: one engine behind print_format and format_to_buffer. Its
// rules are hanpat's own, not C's: no %%, zero fill ahead of the sign,
// strings always filled on the right, the width kept modulo 256.
#include "console/console.h"

namespace hanpat::console {
namespace {

enum Flag : unsigned {
  kLeft = 1u << 0,      // '-': fill after the text
  kZero = 1u << 1,      // '0': fill with '0' instead of spaces
  kLong = 1u << 2,      // 'l': the number has 32 bits
  kNegative = 1u << 3,  // a d conversion of a value below 0
  kHex = 1u << 4,       // x or X
  kUpper = 1u << 5,     // X
  kSigned = 1u << 6,    // d
};

/// Where the output goes: the active driver, or a bounded buffer.
struct Sink {
  bool to_buffer;
  char* position;
  char* end;
  bool full;
};

/// The engine's one way out for a character value. In a buffer, a value is
/// stored whole or not at all, and a byte always stays free for the NUL
/// that ends the output.
void emit_unit(Sink& sink, std::uint16_t value) {
  if (!sink.to_buffer) {
    put_char(value);
    return;
  }
  if (sink.full) return;
  std::size_t need = (value >> 8) != 0 ? 2 : 1;
  if (static_cast<std::size_t>(sink.end - sink.position) < need + 1) {
    sink.full = true;
    return;
  }
  *sink.position++ = static_cast<char>(value & 0xFF);
  if (need == 2) *sink.position++ = static_cast<char>(value >> 8);
}

void pad(Sink& sink, char fill, std::size_t count) {
  for (; count != 0 && !sink.full; --count) emit_unit(sink, static_cast<std::uint8_t>(fill));
}

void emit_string(Sink& sink, const char* text, unsigned width) {
  if (text == nullptr) return;  // nothing at all, not even fill
  std::size_t length = 0;
  for (; text[length] != '\0' && !sink.full; ++length) {
    emit_unit(sink, static_cast<std::uint8_t>(text[length]));
  }
  if (length < width) pad(sink, ' ', width - length);
}

void emit_number(Sink& sink, std::uint32_t word, unsigned flags, unsigned width) {
  bool is_long = (flags & kLong) != 0;
  std::uint32_t magnitude = is_long ? word : (word & 0xFFFFu);
  if ((flags & kSigned) != 0 && (magnitude & (is_long ? 0x80000000u : 0x8000u)) != 0) {
    flags |= kNegative;
    if (!is_long) magnitude |= 0xFFFF0000u;  // widen the 16-bit value's sign
    magnitude = 0u - magnitude;
  }

  // Least significant digit first; the sign last, so that it prints first.
  char scratch[20];
  unsigned length = 0;
  const unsigned base = (flags & kHex) != 0 ? 16 : 10;
  const char* digits = (flags & kUpper) != 0 ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    scratch[length++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if ((flags & kNegative) != 0) scratch[length++] = '-';

  const unsigned stored = length;
  const bool left = (flags & kLeft) != 0;
  if (!left && stored < width) pad(sink, (flags & kZero) != 0 ? '0' : ' ', width - stored);
  while (length > 0) emit_unit(sink, static_cast<std::uint8_t>(scratch[--length]));
  if (left && stored < width) pad(sink, ' ', width - stored);
}

int run_engine(Sink& sink, const char* format, std::span<const FormatArg> args) {
  static constexpr FormatArg kMissing{};
  std::size_t next_arg = 0;
  auto take = [&]() -> const FormatArg& {
    return next_arg < args.size() ? args[next_arg++] : kMissing;
  };

  const auto* at = reinterpret_cast<const unsigned char*>(format);
  for (;;) {
    if (sink.full) break;
    unsigned char byte = *at++;
    if (byte == '\0') {
      if (sink.to_buffer) *sink.position = '\0';
      return kFormatDone;
    }
    if (byte != '%') {
      emit_unit(sink, byte);
      continue;
    }

    unsigned flags = 0;
    std::uint8_t width = 0;  // modulo 256, as the width is 8 bits
    if (*at == '-') {
      flags |= kLeft;
      ++at;
    }
    if (*at == '0') {
      flags |= kZero;
      ++at;
    }
    while (*at >= '0' && *at <= '9') {
      width = static_cast<std::uint8_t>(width * 10 + (*at++ - '0'));
    }
    if (*at == 'l') {
      flags |= kLong;
      ++at;
    }
    switch (*at++) {
      case 'c':
        emit_unit(sink, static_cast<std::uint16_t>(take().number() & 0xFFFFu));
        break;
      case 's':
        emit_string(sink, take().text(), width);
        break;
      case 'd':
        emit_number(sink, take().number(), flags | kSigned, width);
        break;
      case 'u':
        emit_number(sink, take().number(), flags, width);
        break;
      case 'x':
        emit_number(sink, take().number(), flags | kHex, width);
        break;
      case 'X':
        emit_number(sink, take().number(), flags | kHex | kUpper, width);
        break;
      default:
        return kFormatUnsupported;
    }
  }
  // The buffer is full: end what fitted.
  if (sink.position != sink.end) *sink.position = '\0';
  return kFormatTruncated;
}

}  // namespace

int print_format_list(const char* format, std::span<const FormatArg> args) {
  const OutputMessage message;
  Sink sink{false, nullptr, nullptr, false};
  return run_engine(sink, format, args);
}

int format_to_buffer_list(char* buffer, std::size_t size, const char* format,
                          std::span<const FormatArg> args) {
  if (size == 0) return kFormatTruncated;
  Sink sink{true, buffer, buffer + size, false};
  return run_engine(sink, format, args);
}

}  // namespace hanpat::console
