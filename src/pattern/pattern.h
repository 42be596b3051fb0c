// The pattern file: a 32-byte header, glyph data behind it, and the one
// change hanpat makes to it, narrowing 16-dot rows to 8-dot rows in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hanpat::pattern {

/// A whole pattern file in memory: its bytes and how many were read.
struct PatternImage {
  std::uint8_t* bytes;
  std::uint16_t count;
};

/// The header's length and the offsets of the four fields hanpat uses.
/// Words are little-endian; every other header byte passes through.
inline constexpr std::uint16_t kHeaderSize = 32;
inline constexpr std::size_t kTotalSizeOffset = 4;   // word: content length
inline constexpr std::size_t kDataSizeOffset = 10;   // word: glyph data length
inline constexpr std::size_t kCellSizeOffset = 12;   // word: bytes per glyph cell
inline constexpr std::size_t kDotWidthOffset = 18;   // byte: dots per glyph row
inline constexpr std::uint8_t kNarrowWidth = 8;

/// The little-endian word at `offset`.
std::uint16_t read_word(const std::uint8_t* bytes, std::size_t offset);
/// Stores `value` as a little-endian word at `offset`.
void write_word(std::uint8_t* bytes, std::size_t offset, std::uint16_t value);

/// True when the header says the glyph rows are already 8 dots wide. Needs
/// a whole header.
bool is_narrow(const PatternImage& image);

/// Keeps the first byte of every two-byte glyph row, in place, and sets
/// total_size, data_size, cell_size (halved) and dot_width (8). Gives n, the
/// number of data bytes kept: the narrowed content is the first n + 32
/// bytes; an odd last data byte is dropped. Needs count >= 32.
std::uint16_t narrow_pattern(std::uint8_t* bytes, std::uint16_t count);

/// How many bytes from the start of an image of `count` bytes (at least 32)
/// narrow_pattern rewrites: n + 32.
std::uint16_t narrowed_length(std::uint16_t count);

// ------------------------------------------------------------ for viewing

/// The four header fields as the file holds them.
struct HeaderFields {
  std::uint16_t total_size;
  std::uint16_t data_size;
  std::uint16_t cell_size;
  std::uint8_t dot_width;
};

/// Reads the four fields. Needs a whole header.
HeaderFields read_header_fields(const std::uint8_t* bytes);

/// The bytes that hold one glyph row of `dot_width` dots: the width rounded
/// up to whole bytes.
unsigned row_size(unsigned dot_width);

/// True when dot `x` (0 is the leftmost) of the glyph row at `row` is set.
/// The most significant bit of a byte is its leftmost dot.
bool is_dot_set(const std::uint8_t* row, unsigned x);

}  // namespace hanpat::pattern
