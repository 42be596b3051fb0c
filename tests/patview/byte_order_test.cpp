// A pattern file whose header words each hold two different non-zero
// bytes, converted by the built hanpat and read by the built patview. A
// word read or written in the machine's own byte order instead of low byte
// first, or cut to one byte, gives other numbers: on a big-endian machine
// the first, anywhere the second.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/pattern_oracle.h"
#include "support/process.h"

namespace hanpat::testing {
namespace {

struct Word {
  const char* name;    ///< as patview prints it
  std::size_t offset;  ///< in the header, low byte first
  unsigned before;     ///< in the fixture
  unsigned after;      ///< once hanpat has narrowed it
};

// Two cells of 289 rows of 2 bytes: 1,156 data bytes behind the header.
constexpr Word kWords[] = {
    {"total_size", 4, 0x04A4, 0x0262},
    {"data_size", 10, 0x0484, 0x0242},
    {"cell_size", 12, 0x0242, 0x0121},
};

constexpr bool two_different_non_zero_bytes(unsigned word) {
  const unsigned low = word & 0xFF, high = word >> 8;
  return low != 0 && high != 0 && high < 0x100 && low != high;
}

static_assert([] {
  for (const Word& w : kWords) {
    if (!two_different_non_zero_bytes(w.before) || !two_different_non_zero_bytes(w.after)) {
      return false;
    }
  }
  return true;
}(), "every word, before and after, holds two different non-zero bytes");

std::vector<std::uint8_t> fixture() {
  std::vector<std::uint8_t> file(32 + 0x0484);
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<std::uint8_t>(i < 32 ? 0xA0 + i : i * 7 + 3);
  }
  for (const Word& w : kWords) {
    file[w.offset] = static_cast<std::uint8_t>(w.before & 0xFF);
    file[w.offset + 1] = static_cast<std::uint8_t>(w.before >> 8);
  }
  file[18] = 16;
  return file;
}

/// patview's line for a header field: its name in 12 columns, the value.
std::string header_line(const std::string& name, unsigned value) {
  return name + std::string(12 - name.size(), ' ') + std::to_string(value);
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(ByteOrder, HanpatWritesAndPatviewReadsEveryWordLowByteFirst) {
  TempDir dir;
  const std::string font = dir / "F.pat";
  write_file(font, fixture());

  RunResult before = run_program(PATVIEW_BINARY, {font});
  ASSERT_EQ(before.status, 0) << before.err;
  RunResult converted = run_program(HANPAT_BINARY, {font});
  ASSERT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.err, "");
  RunResult after = run_program(PATVIEW_BINARY, {font});
  ASSERT_EQ(after.status, 0) << after.err;

  const std::vector<std::uint8_t> written = read_file(font);
  ASSERT_EQ(written.size(), fixture().size());
  for (const Word& w : kWords) {
    EXPECT_TRUE(has_line(before.out, header_line(w.name, w.before))) << before.out;
    EXPECT_TRUE(has_line(after.out, header_line(w.name, w.after))) << after.out;
    EXPECT_EQ(written[w.offset], w.after & 0xFF) << w.name;
    EXPECT_EQ(written[w.offset + 1], w.after >> 8) << w.name;
  }
  EXPECT_TRUE(has_line(after.out, header_line("dot_width", 8))) << after.out;
  EXPECT_TRUE(has_line(after.out, "cells       2, 289 rows of 1 byte each")) << after.out;
  EXPECT_EQ(written, narrowed(fixture()));
}

}  // namespace
}  // namespace hanpat::testing
