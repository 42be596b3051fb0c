/*
 * Checks the in-place narrowing of a pattern image and the functions that read its header and
 * rows. The narrowing tests build an image with wide_pattern, call narrow_pattern and compare the
 * buffer with values known or copied beforehand, since the call overwrites its input. Header words
 * go through read_word and write_word, whose byte order one test pins against raw bytes. The row
 * size and dot tests need no image.
 */
#include <string>
#include <utility>
#include <vector>

#include "pattern/pattern.h"
#include "support/fake_test.h"

namespace hanpat::pattern {
namespace {

using hanpat::testing::wide_pattern;

TEST(NarrowPattern, WorkedExample) {
  std::vector<std::uint8_t> file = wide_pattern(96);
  const std::vector<std::uint8_t> before = file;

  EXPECT_EQ(narrow_pattern(file.data(), 96), 32);

  EXPECT_EQ(read_word(file.data(), kTotalSizeOffset), 64);
  EXPECT_EQ(read_word(file.data(), kDataSizeOffset), 32);
  EXPECT_EQ(read_word(file.data(), kCellSizeOffset), 16);
  EXPECT_EQ(file[kDotWidthOffset], 8);
  // Each pair of data bytes keeps its first: byte 33 comes from 34, byte 63 from 94.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(file[32 + i], before[32 + 2 * i]) << "data byte " << i;
  }
  // Only the four fields change in the header.
  for (std::size_t i = 0; i < 32; ++i) {
    bool field = (i >= 4 && i < 6) || (i >= 10 && i < 14) || i == 18;
    if (!field) {
      EXPECT_EQ(file[i], before[i]) << "header byte " << i;
    }
  }
}

struct CountCase {
  std::uint16_t count;
  // Data bytes left after narrowing, without the header: (count - 32) / 2 rounded down, so 65279
  // gives 65247 / 2 = 32623.
  std::uint16_t kept;
};

TEST(NarrowPattern, KeptCountFromTheBytesRead) {
  // 32: header only; 33 and 34: the odd byte is dropped; 35: one pair kept.
  for (CountCase c : {CountCase{32, 0}, CountCase{33, 0}, CountCase{34, 1}, CountCase{35, 1},
                      CountCase{65279, 32623}}) {
    std::vector<std::uint8_t> file = wide_pattern(c.count);
    // At count 32 the image ends with its header, so there is no file[32] to read.
    std::uint8_t first = file.size() > 32 ? file[32] : 0;
    EXPECT_EQ(narrowed_length(c.count), c.kept + 32) << c.count;
    EXPECT_EQ(narrow_pattern(file.data(), c.count), c.kept) << c.count;
    EXPECT_EQ(read_word(file.data(), kTotalSizeOffset), c.kept + 32) << c.count;
    EXPECT_EQ(read_word(file.data(), kDataSizeOffset), c.kept) << c.count;
    if (c.kept > 0) {
      EXPECT_EQ(file[32], first);
    }
  }
}

TEST(NarrowPattern, BytesFromTheNarrowedEndOnAreLeftAsTheyWere) {
  // The save writes the whole image back, so whatever lies behind the
  // narrowed content must still be the file's own bytes; the guard behind
  // the image catches a write past its end.
  constexpr std::size_t kGuard = 8;
  constexpr std::uint16_t kCounts[] = {32, 33, 34, 35, 96, 65279};
  for (const std::uint16_t count : kCounts) {
    std::vector<std::uint8_t> file = wide_pattern(count);
    file.resize(count + kGuard, 0xA5);
    const std::vector<std::uint8_t> before = file;
    const std::uint16_t kept = narrow_pattern(file.data(), count);
    // For count 96, kept is 32, so bytes 64 to 103 are compared: the old data behind the result,
    // then the 8 guard bytes.
    for (std::size_t i = kept + std::size_t{kHeaderSize}; i < file.size(); ++i) {
      ASSERT_EQ(file[i], before[i]) << "count " << count << ", byte " << i;
    }
  }
}

TEST(NarrowPattern, CellSizeHalvedUnsigned) {
  // Taken as signed, 0xFFFF would be -1 and could not halve to 0x7FFF; 33 and 1 show the remainder
  // dropped.
  for (auto [cell, halved] : {std::pair{33, 16}, std::pair{0xFFFF, 0x7FFF}, std::pair{1, 0}}) {
    std::vector<std::uint8_t> file = wide_pattern(40);
    write_word(file.data(), kCellSizeOffset, static_cast<std::uint16_t>(cell));
    narrow_pattern(file.data(), 40);
    EXPECT_EQ(read_word(file.data(), kCellSizeOffset), halved);
  }
}

TEST(NarrowPattern, AnyWidthButEightIsWide) {
  for (int width : {0, 7, 9, 16, 24, 255}) {
    std::vector<std::uint8_t> file = wide_pattern(32);
    file[kDotWidthOffset] = static_cast<std::uint8_t>(width);
    EXPECT_FALSE(is_narrow(PatternImage{file.data(), 32})) << width;
  }
  std::vector<std::uint8_t> file = wide_pattern(32);
  file[kDotWidthOffset] = 8;
  EXPECT_TRUE(is_narrow(PatternImage{file.data(), 32}));
}

TEST(NarrowPattern, WordsAreLittleEndian) {
  std::uint8_t b[2] = {0, 0};
  write_word(b, 0, 0x1234);
  // The raw bytes are checked because a reader and writer that both swapped the order would still
  // agree with each other.
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(read_word(b, 0), 0x1234);
}

TEST(ViewPattern, HeaderFieldsAsStored) {
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_word(file.data(), kCellSizeOffset, 0x0120);
  HeaderFields fields = read_header_fields(file.data());
  // The sizes come back as the fixture stores them, though the image has 64 bytes: the reader gets
  // only a pointer and cannot compare them with the length.
  EXPECT_EQ(fields.total_size, 0x1234);
  EXPECT_EQ(fields.data_size, 0x5678);
  EXPECT_EQ(fields.cell_size, 0x0120);
  EXPECT_EQ(fields.dot_width, 16);
}

TEST(ViewPattern, RowSizeRoundsUpToWholeBytes) {
  for (auto [width, size] : {std::pair{0u, 0u}, std::pair{1u, 1u}, std::pair{8u, 1u},
                             std::pair{9u, 2u}, std::pair{16u, 2u}, std::pair{17u, 3u},
                             std::pair{64u, 8u}}) {
    EXPECT_EQ(row_size(width), size) << width;
  }
}

TEST(ViewPattern, DotsFromTheMostSignificantBitOfEachByte) {
  const std::uint8_t row[3] = {0x80, 0x01, 0xA5};
  // Dot 0 comes from 0x80 and dot 15 from 0x01; with the bits taken in reverse they would be dots
  // 7 and 8. 0xA5 reads the same both ways, so only the first two bytes tell the orders apart.
  const std::string expected = "#..............##.#..#.#";
  std::string drawn;
  for (unsigned x = 0; x < 24; ++x) drawn += is_dot_set(row, x) ? '#' : '.';
  EXPECT_EQ(drawn, expected);
}

}  // namespace
}  // namespace hanpat::pattern
