// patview on files held in memory: the exact text it prints, the cells it
// chooses, and one line on standard error for every kind of bad input.
#include <string>
#include <vector>

#include "patview/patview.h"
#include "support/fake_test.h"

namespace hanpat::patview {
namespace {

/// A pattern file: the header with the four fields, then `data`.
std::vector<std::uint8_t> pattern_file(std::uint16_t data_size, std::uint16_t cell_size,
                                       std::uint8_t dot_width,
                                       const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file(32 + data.size(), 0);
  file[4] = static_cast<std::uint8_t>((32 + data_size) & 0xFF);
  file[5] = static_cast<std::uint8_t>((32 + data_size) >> 8);
  file[10] = static_cast<std::uint8_t>(data_size & 0xFF);
  file[11] = static_cast<std::uint8_t>(data_size >> 8);
  file[12] = static_cast<std::uint8_t>(cell_size & 0xFF);
  file[13] = static_cast<std::uint8_t>(cell_size >> 8);
  file[18] = dot_width;
  for (std::size_t i = 0; i < data.size(); ++i) file[32 + i] = data[i];
  return file;
}

class PatviewTest : public testing::FakeTest {
 protected:
  int run(std::vector<const char*> args) {
    args.insert(args.begin(), "patview");
    return run_patview(static_cast<int>(args.size()), args.data());
  }
};

TEST_F(PatviewTest, HeaderThenEachCellRowByRow) {
  // 12 dots stored in 2 bytes a row, 2 rows a cell, 2 cells; the 4 bytes
  // past data_size are stale and not drawn.
  fake.file("F.pat").bytes = pattern_file(8, 4, 12, {0x80, 0x10, 0x00, 0xFF,  // cell 0
                                                      0xFF, 0xF0, 0x55, 0x5F,  // cell 1
                                                      0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(run({"F.pat"}), kStatusShown);
  EXPECT_EQ(fake.out,
            "file        F.pat\n"
            "length      44\n"
            "total_size  40\n"
            "data_size   8\n"
            "cell_size   4\n"
            "dot_width   12\n"
            "cells       2, 2 rows of 2 bytes each\n"
            "\n"
            "cell 0\n"
            "#..........#\n"
            "........####\n"
            "\n"
            "cell 1\n"
            "############\n"
            ".#.#.#.#.#.#\n");
  EXPECT_EQ(fake.err, "");
  // The file is only read.
  EXPECT_EQ(fake.calls.front(), "open_read F.pat");
  for (const std::string& call : fake.calls) EXPECT_NE(call.rfind("open_write", 0), 0u) << call;
}

TEST_F(PatviewTest, WidestRowAndBytesLeftOverInACell) {
  // 64 dots in 8 bytes; a cell of 11 bytes holds one row, the other 3 bytes
  // are not drawn.
  fake.file("W").bytes =
      pattern_file(11, 11, 64, {0x81, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(run({"W"}), kStatusShown);
  EXPECT_NE(fake.out.find("cells       1, 1 row of 8 bytes each\n"), std::string::npos);
  EXPECT_NE(fake.out.find("\ncell 0\n#......#" + std::string(55, '.') + "#\n"), std::string::npos)
      << fake.out;
}

TEST_F(PatviewTest, DataSizePastTheEndOfTheFile) {
  fake.file("T").bytes = pattern_file(100, 2, 8, {0x01, 0x02, 0x03, 0x04, 0x05});
  EXPECT_EQ(run({"T"}), kStatusShown);
  EXPECT_NE(fake.out.find("cells       2, 2 rows of 1 byte each\n"
                          "note        the file holds only 5 bytes of glyph data\n"),
            std::string::npos)
      << fake.out;
  EXPECT_EQ(fake.out.find("cell 2"), std::string::npos);
}

struct RangeCase {
  std::vector<const char*> args;
  std::string cells_drawn;
};

TEST_F(PatviewTest, FirstAndCountChooseTheCells) {
  const std::vector<std::uint8_t> four_cells = pattern_file(4, 1, 8, {0x01, 0x02, 0x03, 0x04});
  for (const RangeCase& c : {RangeCase{{}, "0123"}, RangeCase{{"2"}, "23"},
                             RangeCase{{"3"}, "3"}, RangeCase{{"1", "2"}, "12"},
                             RangeCase{{"0", "4"}, "0123"}, RangeCase{{"007", "1"}, ""}}) {
    fake.file("F").bytes = four_cells;
    fake.out.clear();
    fake.err.clear();
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "F");
    const int status = run(args);
    std::string drawn;
    for (std::size_t at = fake.out.find("\ncell "); at != std::string::npos;
         at = fake.out.find("\ncell ", at + 1)) {
      drawn += fake.out[at + 6];
    }
    if (c.cells_drawn.empty()) {
      EXPECT_EQ(status, kStatusFailed);  // 007 is cell 7, past the data
    } else {
      EXPECT_EQ(status, kStatusShown) << fake.err;
      EXPECT_EQ(drawn, c.cells_drawn) << c.args.size();
    }
  }
}

struct BadCase {
  const char* what;
  std::vector<std::uint8_t> file;
  std::vector<const char*> args;  // after the file name F
  std::string error;
};

TEST_F(PatviewTest, BadInputGivesOneLineAndStatusOne) {
  const std::vector<std::uint8_t> four_cells = pattern_file(8, 2, 16, std::vector<std::uint8_t>(8));
  std::vector<std::uint8_t> short_file = four_cells;
  short_file.resize(31);
  const BadCase cases[] = {
      {"short", short_file, {}, "F: 31 bytes, shorter than the 32-byte header"},
      {"cell 0", pattern_file(8, 0, 16, std::vector<std::uint8_t>(8)), {}, "F: cell_size is 0"},
      {"width 0", pattern_file(8, 2, 0, std::vector<std::uint8_t>(8)), {},
       "F: dot_width 0 is not from 1 to 64"},
      {"width 65", pattern_file(9, 9, 65, std::vector<std::uint8_t>(9)), {},
       "F: dot_width 65 is not from 1 to 64"},
      {"cell below a row", pattern_file(8, 4, 64, std::vector<std::uint8_t>(8)), {},
       "F: cell_size 4 is smaller than one row of 8 bytes"},
      {"first past", four_cells, {"4"}, "F: cell 4 is past the data, which holds cells 0 to 3"},
      {"count past", four_cells, {"3", "2"},
       "F: cells 3 to 4 are past the data, which holds cells 0 to 3"},
      {"huge count", four_cells, {"1", "65535"},
       "F: cells 1 to 65535 are past the data, which holds cells 0 to 3"},
      {"no cell", pattern_file(1, 2, 16, {0}), {"0"},
       "F: cell 0 is past the data, which holds no whole cell"},
      {"first not a number", four_cells, {"1x"},
       "FIRST must be a cell number from 0 to 65535, not '1x'"},
      {"first negative", four_cells, {"-1"},
       "FIRST must be a cell number from 0 to 65535, not '-1'"},
      {"first too big", four_cells, {"65536"},
       "FIRST must be a cell number from 0 to 65535, not '65536'"},
      {"count empty", four_cells, {"0", ""}, "COUNT must be a number from 1 to 65535, not ''"},
      {"count 0", four_cells, {"0", "0"}, "COUNT must be a number from 1 to 65535, not '0'"},
  };
  for (const BadCase& c : cases) {
    fake.file("F").bytes = c.file;
    fake.out.clear();
    fake.err.clear();
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "F");
    EXPECT_EQ(run(args), kStatusFailed) << c.what;
    EXPECT_EQ(fake.err, "patview: " + c.error + "\n") << c.what;
    EXPECT_EQ(fake.out, "") << c.what;
  }
}

TEST_F(PatviewTest, UnreadableFiles) {
  fake.file("DIR").directory = true;
  fake.file("BIG").reported_length = 65280;
  fake.file("BAD").bytes = pattern_file(0, 2, 16, {});
  fake.refuse(platform::Op::read, platform::kGeneralFailure);
  const std::pair<const char*, const char*> cases[] = {
      {"NONE", "patview: NONE: not found\n"},
      {"DIR", "patview: DIR: access denied\n"},
      {"BIG", "patview: BIG: larger than 65,279 bytes, no file with a length (a pipe), or no memory to read it\n"},
      {"BAD", "patview: BAD: cannot be read (error -1)\n"},
  };
  for (auto [name, error] : cases) {
    fake.err.clear();
    EXPECT_EQ(run({name}), kStatusFailed) << name;
    EXPECT_EQ(fake.err, error);
    EXPECT_EQ(fake.out, "");
  }
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST_F(PatviewTest, UsageLineWithoutAFileOrWithTooManyArguments) {
  for (const std::vector<const char*>& args : {std::vector<const char*>{},
                                        std::vector<const char*>{"F", "0", "1", "2"}}) {
    fake.err.clear();
    EXPECT_EQ(run(args), kStatusUsage);
    EXPECT_EQ(fake.err, "usage: patview FILE [FIRST [COUNT]]\n");
    EXPECT_EQ(fake.out, "");
  }
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace hanpat::patview
