// The standard put_char's rules written out a second time, apart from the
// console library, so that the fuzz targets can check the library against
// them, and the fuzz targets' common way of stopping on a broken rule.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace hanpat::fuzz {

/// What one byte that goes through the rules becomes on its stream.
inline std::string translated(std::uint8_t byte) {
  switch (byte) {
    case 0x0A: return "\n\r";    // LF, then CR
    case 0x0C: return "\x1a";    // form feed: the PC-9801 clear-screen code
    case 0x08: return "\b \b";   // backspace erases
    default: return std::string(1, static_cast<char>(byte));
  }
}

/// What the standard put_char sends for `value`: nothing for 0; for a
/// double-byte value its low byte as it is, then its high byte through the
/// rules; otherwise the byte through the rules.
inline std::string expected_put_char(std::uint16_t value) {
  if (value == 0) return "";
  const auto low = static_cast<std::uint8_t>(value & 0xFF);
  const auto high = static_cast<std::uint8_t>(value >> 8);
  if (high == 0) return translated(low);
  return std::string(1, static_cast<char>(low)) + translated(high);
}

/// Stops the run with `what` when `holds` is false; libFuzzer then saves
/// the input.
inline void check(bool holds, const char* what) {
  if (holds) return;
  (void)std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace hanpat::fuzz
