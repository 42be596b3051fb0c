/*
 * Reads and edits a pattern's header and dots directly in its bytes, with 16-bit values stored low
 * byte first. Narrowing keeps the first byte of each data pair and rewrites the header to match,
 * so a second run would halve the pattern again.
 */
#include "pattern/pattern.h"

namespace hanpat::pattern {

std::uint16_t read_word(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void write_word(std::uint8_t* bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

bool is_narrow(const PatternImage& image) {
  return image.bytes[kDotWidthOffset] == kNarrowWidth;
}

// `count` covers header and data and must be at least kHeaderSize, or data_size can wrap to a huge
// value. An odd last data byte is dropped.
std::uint16_t narrow_pattern(std::uint8_t* bytes, std::uint16_t count) {
  const auto data_size = static_cast<std::uint16_t>((count - kHeaderSize) / 2);
  std::uint8_t* data = bytes + kHeaderSize;
  // Forward in the same buffer: the byte written never lies beyond the one read.
  for (std::size_t i = 0; i < data_size; ++i) data[i] = data[2 * i];

  // The old sizes are never read: the new ones follow from the bytes read.
  write_word(bytes, kTotalSizeOffset, static_cast<std::uint16_t>(data_size + kHeaderSize));
  write_word(bytes, kDataSizeOffset, data_size);
  write_word(bytes, kCellSizeOffset, static_cast<std::uint16_t>(read_word(bytes, kCellSizeOffset) >> 1));
  bytes[kDotWidthOffset] = kNarrowWidth;
  return data_size;
}

std::uint16_t narrowed_length(std::uint16_t count) {
  return static_cast<std::uint16_t>(kHeaderSize + (count - kHeaderSize) / 2);
}

HeaderFields read_header_fields(const std::uint8_t* bytes) {
  return {read_word(bytes, kTotalSizeOffset), read_word(bytes, kDataSizeOffset),
          read_word(bytes, kCellSizeOffset), bytes[kDotWidthOffset]};
}

// Rounds up to whole bytes: 12 dots take 2.
unsigned row_size(unsigned dot_width) { return (dot_width + 7) / 8; }

// Dot 0 is the top bit of row[0]; x = 10 tests 0x20 in row[1].
bool is_dot_set(const std::uint8_t* row, unsigned x) {
  return (row[x / 8] & (0x80u >> (x % 8))) != 0;
}

}  // namespace hanpat::pattern
