// The built patview on the bundled sample, before and after hanpat
// converts it: the same glyphs, narrowed to their left eight dots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace hanpat::testing {
namespace {

/// The lines of `text` that are drawn glyph rows: only '#' and '.'.
std::vector<std::string> drawn_rows(const std::string& text) {
  // Rows stay in order across the cells, with header, title and blank lines dropped, so row r of
  // cell c lands at index c times the rows per cell plus r.
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line with no newline still counts; start then goes one past the size and the loop
    // ends.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The empty test is needed: find_first_not_of gives npos for an empty line too, which would
    // then count as a row.
    if (!line.empty() && line.find_first_not_of("#.") == std::string::npos) rows.push_back(line);
    start = end + 1;
  }
  return rows;
}

// The newline put in front lets the first line match, and those around `line` force a whole-line
// match: "dot_width   8" is not found in "dot_width   80".
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

class PatviewOnTheSample : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a sample that was never made.
  void SetUp() override {
    ASSERT_EQ(run_program(SAMPLE_MAKER, {sample}).status, 0);
  }

  // Must stay declared before `sample`: members are initialised in this order, and the path is
  // built from the folder.
  TempDir dir;
  const std::string sample = dir / "sample.pat";
};

// The copy in samples/, which the package's test converts where the maker
// is not installed.
TEST_F(PatviewOnTheSample, BundledCopyIsWhatTheMakerWrites) {
  EXPECT_EQ(read_file(SAMPLE_FILE), read_file(sample));
}

TEST_F(PatviewOnTheSample, SameGlyphsNarrowedToTheirLeftEightDots) {
  RunResult before = run_program(PATVIEW_BINARY, {sample});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_EQ(before.err, "");
  for (const char* line : {"length      160", "total_size  160", "data_size   128",
                           "cell_size   32", "dot_width   16",
                           "cells       4, 16 rows of 2 bytes each"}) {
    EXPECT_TRUE(has_line(before.out, line)) << line << "\n" << before.out;
  }
  const std::vector<std::string> wide = drawn_rows(before.out);
  // 4 cells of 16 rows; the last cell starts at row 3 * 16 = 48.
  ASSERT_EQ(wide.size(), 64u);
  EXPECT_EQ(wide[1], ".##..##.........");  // the first glyph, an H
  EXPECT_EQ(wide[48], "################");  // the last glyph's frame
  EXPECT_EQ(wide[50], "#.##........##.#");

  // The conversion rewrites the sample in place, so the wide rows must be taken before it.
  RunResult converted = run_program(HANPAT_BINARY, {sample});
  ASSERT_EQ(converted.status, 0) << converted.err;

  RunResult after = run_program(PATVIEW_BINARY, {sample});
  ASSERT_EQ(after.status, 0) << after.err;
  // The length stays 160 while the sizes shrink: total_size is now the 32-byte header plus 64
  // bytes of data.
  for (const char* line : {"length      160", "total_size  96", "data_size   64",
                           "cell_size   16", "dot_width   8",
                           "cells       4, 16 rows of 1 byte each"}) {
    EXPECT_TRUE(has_line(after.out, line)) << line << "\n" << after.out;
  }
  const std::vector<std::string> narrow = drawn_rows(after.out);
  ASSERT_EQ(narrow.size(), wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_EQ(narrow[i], wide[i].substr(0, 8)) << "row " << i % 16 << " of cell " << i / 16;
  }
}

TEST_F(PatviewOnTheSample, OneCellChosen) {
  const std::vector<std::string> all = drawn_rows(run_program(PATVIEW_BINARY, {sample}).out);
  // FIRST 3 with COUNT 1 draws only the last of the four cells, rows 48 to 63 of the full output.
  RunResult last = run_program(PATVIEW_BINARY, {sample, "3", "1"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(drawn_rows(last.out), std::vector<std::string>(all.begin() + 48, all.end()));
  EXPECT_TRUE(has_line(last.out, "cell 3"));
}

TEST_F(PatviewOnTheSample, ErrorsAsOneLineWithStatusOne) {
  RunResult past = run_program(PATVIEW_BINARY, {sample, "4"});
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.out, "");
  EXPECT_EQ(past.err,
            "patview: " + sample + ": cell 4 is past the data, which holds cells 0 to 3\n");

  RunResult missing = run_program(PATVIEW_BINARY, {dir / "none.pat"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "patview: " + dir / "none.pat" + ": not found\n");

  RunResult usage = run_program(PATVIEW_BINARY, {});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "usage: patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]\n");
}

#ifndef _WIN32
TEST(PatviewOnAPipe, IsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(run_program("mkfifo", {dir / "F.pat"}).status, 0);
  // A run that waited for a writer would be ended by timeout with 124.
  RunResult r = run_program(PATVIEW_BINARY, {dir / "F.pat"}, {.prefix = {"timeout", "10"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Only the name is required in the message; its wording is left open.
  EXPECT_NE(r.err.find(dir / "F.pat"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace hanpat::testing
