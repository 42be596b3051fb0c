// patview on files held in memory: the exact text it prints, the cells it
// chooses, and one line on standard error for every kind of bad input.
#include <string>
#include <vector>

#include "patview/patview_fixture.h"

namespace hanpat::patview {
namespace {

// The length is the 32-byte header plus the 12 bytes given, while total_size counts only the 8 of
// data_size. The leftmost dot is a byte's top bit, and the low 4 bits of a row's second byte are
// padding: 0x80 0x10 is 1000 0000 0001 and then 0000, drawn as "#..........#". 0x55 0x5F has its
// padding bits set and still draws 12 dots.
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
  // rfind from position 0 matches only at the start of the string, so it serves as a prefix test.
  for (const std::string& call : fake.calls) EXPECT_NE(call.rfind("open_write", 0), 0u) << call;
}

TEST_F(PatviewTest, WidestRowAndBytesLeftOverInACell) {
  // 64 dots in 8 bytes; a cell of 11 bytes holds one row, the other 3 bytes
  // are not drawn.
  fake.file("W.pat").bytes =
      pattern_file(11, 11, 64, {0x81, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(run({"W.pat"}), kStatusShown);
  EXPECT_NE(fake.out.find("cells       1, 1 row of 8 bytes each\n"), std::string::npos);
  // 0x81 gives "#......#"; six zero bytes make 48 clear dots and 0x01 seven more before its set
  // one, 55 in all.
  EXPECT_NE(fake.out.find("\ncell 0\n#......#" + std::string(55, '.') + "#\n"), std::string::npos)
      << fake.out;
}

// A data_size beyond the file is no error: the bytes present decide. Of the 100 promised only 5
// are held, which makes 5 / 2 = 2 whole cells, and the fifth byte is not drawn.
TEST_F(PatviewTest, DataSizePastTheEndOfTheFile) {
  fake.file("T.pat").bytes = pattern_file(100, 2, 8, {0x01, 0x02, 0x03, 0x04, 0x05});
  EXPECT_EQ(run({"T.pat"}), kStatusShown);
  EXPECT_NE(fake.out.find("cells       2, 2 rows of 1 byte each\n"
                          "note        the file holds only 5 bytes of glyph data\n"),
            std::string::npos)
      << fake.out;
  EXPECT_EQ(fake.out.find("cell 2"), std::string::npos);
}

TEST_F(PatviewTest, NameTakenAsHanpatTakesIt) {
  // ".pat" is added when the name holds no '.' anywhere, a folder's included.
  const std::pair<const char*, const char*> cases[] = {
      {"FONT", "FONT.pat"},       {"FONT.pat", "FONT.pat"}, {"FONT.fnt", "FONT.fnt"},
      {"./FONT", "./FONT"},       {"fonts.d/FONT", "fonts.d/FONT"},
      {"fonts/FONT", "fonts/FONT.pat"},
  };
  for (auto [given, opened] : cases) {
    // With the other names gone, a run that tried the wrong one would find nothing and fail.
    fake.names.clear();
    fake.file(opened).bytes = pattern_file(1, 1, 8, {0x80});
    fake.out.clear();
    fake.err.clear();
    EXPECT_EQ(run({given}), kStatusShown) << given << ": " << fake.err;
    EXPECT_EQ(fake.out.rfind(std::string("file        ") + opened + "\n", 0), 0u) << fake.out;
  }
  // With no file at all, the message shows the name after ".pat" was added, not the one given.
  fake.names.clear();
  fake.err.clear();
  EXPECT_EQ(run({"FONT"}), kStatusFailed);
  EXPECT_EQ(fake.err, "patview: FONT.pat: not found\n");
}

// cells_drawn holds one digit for each cell expected, in order, so cell numbers must stay below
// 10; empty means the run must fail.
struct RangeCase {
  std::vector<const char*> args;
  std::string cells_drawn;
};

TEST_F(PatviewTest, FirstAndCountChooseTheCells) {
  const std::vector<std::uint8_t> four_cells = pattern_file(4, 1, 8, {0x01, 0x02, 0x03, 0x04});
  for (const RangeCase& c : {RangeCase{{}, "0123"}, RangeCase{{"2"}, "23"},
                             RangeCase{{"3"}, "3"}, RangeCase{{"1", "2"}, "12"},
                             RangeCase{{"0", "4"}, "0123"}, RangeCase{{"007", "1"}, ""}}) {
    fake.file("F.pat").bytes = four_cells;
    fake.out.clear();
    fake.err.clear();
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "F.pat");
    const int status = run(args);
    std::string drawn;
    // The trailing space keeps the header's "cells" and "cell_size" lines from matching. The
    // pattern is 6 characters long, so the cell's digit stands at `at` + 6.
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

// The error is held without the "patview: " in front and the newline at the end, which the test
// adds.
struct BadCase {
  const char* what;
  std::vector<std::uint8_t> file;
  std::vector<const char*> args;  // after the file name F, which is F.pat
  std::string error;
};

TEST_F(PatviewTest, BadInputGivesOneLineAndStatusOne) {
  // data_size 8 over cell_size 2 makes 4 cells, 0 to 3, in a file of 32 + 8 = 40 bytes.
  const std::vector<std::uint8_t> four_cells = pattern_file(8, 2, 16, std::vector<std::uint8_t>(8));
  std::vector<std::uint8_t> short_file = four_cells;
  // One byte less than the header: the longest file that is still too short.
  short_file.resize(31);
  // The last cell asked for is FIRST + COUNT - 1, and the message names only the cells not held:
  // "3", "2" asks for cells 3 and 4 and reports 4, while "1", "65535" reaches cell 65535 and
  // reports 4 to 65535.
  const BadCase cases[] = {
      {"short", short_file, {}, "F.pat: 31 bytes, shorter than the 32-byte header"},
      {"cell 0", pattern_file(8, 0, 16, std::vector<std::uint8_t>(8)), {}, "F.pat: cell_size is 0"},
      {"width 0", pattern_file(8, 2, 0, std::vector<std::uint8_t>(8)), {},
       "F.pat: dot_width 0 is not from 1 to 64"},
      {"width 65", pattern_file(9, 9, 65, std::vector<std::uint8_t>(9)), {},
       "F.pat: dot_width 65 is not from 1 to 64"},
      {"cell below a row", pattern_file(8, 4, 64, std::vector<std::uint8_t>(8)), {},
       "F.pat: cell_size 4 is smaller than one row of 8 bytes"},
      {"first past", four_cells, {"4"}, "F.pat: cell 4 is past the data, which holds cells 0 to 3"},
      {"count past", four_cells, {"3", "2"}, "F.pat: cell 4 is past the data, which holds cells 0 to 3"},
      {"huge count", four_cells, {"1", "65535"},
       "F.pat: cells 4 to 65535 are past the data, which holds cells 0 to 3"},
      {"all past", four_cells, {"5", "3"},
       "F.pat: cells 5 to 7 are past the data, which holds cells 0 to 3"},
      // 82 bytes: the header and 50 data bytes, one whole cell of 32.
      {"one cell held", pattern_file(50, 32, 16, std::vector<std::uint8_t>(50)), {"0", "2"},
       "F.pat: cell 1 is past the data, which holds cell 0"},
      {"no cell", pattern_file(1, 2, 16, {0}), {"0"},
       "F.pat: cell 0 is past the data, which holds no whole cell"},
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
    fake.file("F.pat").bytes = c.file;
    fake.out.clear();
    fake.err.clear();
    std::vector<const char*> args = c.args;
    args.insert(args.begin(), "F");
    EXPECT_EQ(run(args), kStatusFailed) << c.what;
    EXPECT_EQ(fake.err, "patview: " + c.error + "\n") << c.what;
    // A refused run prints nothing here, not even the header lines, also where the header is good
    // and only the range is wrong.
    EXPECT_EQ(fake.out, "") << c.what;
  }
}

TEST_F(PatviewTest, UnreadableFiles) {
  fake.file("DIR.pat").directory = true;
  // One byte over the largest length accepted, 65,279.
  fake.file("BIG.pat").reported_length = 65280;
  fake.file("BAD.pat").bytes = pattern_file(0, 2, 16, {});
  // Set for the whole test, yet only BAD reports it: the other three are turned down with messages
  // of their own.
  fake.refuse(platform::Op::read, platform::kGeneralFailure);
  const std::pair<const char*, const char*> cases[] = {
      {"NONE", "patview: NONE.pat: not found\n"},
      {"DIR", "patview: DIR.pat: access denied\n"},
      {"BIG", "patview: BIG.pat: larger than 65,279 bytes, no file with a length (a pipe), or no memory to read it\n"},
      {"BAD", "patview: BAD.pat: cannot be read (error -1)\n"},
  };
  for (auto [name, error] : cases) {
    fake.err.clear();
    EXPECT_EQ(run({name}), kStatusFailed) << name;
    EXPECT_EQ(fake.err, error);
    EXPECT_EQ(fake.out, "");
  }
  // Checked after all four failures, so a handle left open by one of them shows here.
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST_F(PatviewTest, UsageLineWithoutAFileOrWithTooManyArguments) {
  for (const std::vector<const char*>& args : {std::vector<const char*>{},
                                        std::vector<const char*>{"F", "0", "1", "2"}}) {
    fake.err.clear();
    EXPECT_EQ(run(args), kStatusUsage);
    EXPECT_EQ(fake.err, "usage: patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]\n");
    EXPECT_EQ(fake.out, "");
  }
  // The calls are not cleared between the runs, so this covers both: a wrong number of arguments
  // is refused before the file is looked for.
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace hanpat::patview
