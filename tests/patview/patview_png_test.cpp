// patview --png on files held in memory: the sheet it writes, decoded with
// libpng, shows the same cells as the text form, and every failure to write
// it leaves nothing behind.
#include <string>
#include <vector>

#include "patview/decoded_png.h"
#include "patview/patview_fixture.h"
#include "patview/sheet.h"

namespace hanpat::patview {
namespace {

using testing::compare_sheet;
using testing::decode_png;
using testing::DecodedPng;
using testing::drawn_cells;

/// A pattern file of `cells` cells of `cell_size` bytes, `dot_width` dots a
/// row, each data byte a different mix of bits.
std::vector<std::uint8_t> mixed_cells(unsigned cells, std::uint16_t cell_size,
                                      std::uint8_t dot_width) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(cells) * cell_size);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return pattern_file(static_cast<std::uint16_t>(data.size()), cell_size, dot_width, data);
}

class PatviewPngTest : public PatviewTest {
 protected:
  /// The cells of F.pat as the text form draws them, for the same FIRST and
  /// COUNT.
  std::vector<std::vector<std::string>> text_cells(const std::vector<const char*>& range) {
    std::vector<const char*> args = {"F.pat"};
    args.insert(args.end(), range.begin(), range.end());
    fake.out.clear();
    EXPECT_EQ(run(args), kStatusShown) << fake.err;
    return drawn_cells(fake.out);
  }
};

TEST_F(PatviewPngTest, OneSmallCellPixelByPixel) {
  // Two rows of two dots: set, clear / clear, set.
  fake.file("F.pat").bytes = mixed_cells(1, 2, 2);
  fake.file("F.pat").bytes[32] = 0x80;
  fake.file("F.pat").bytes[33] = 0x40;
  EXPECT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusShown) << fake.err;
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(fake.err, "");
  const DecodedPng png = decode_png(fake.file("OUT.png").bytes);
  ASSERT_TRUE(png.ok) << png.error;
  ASSERT_EQ(png.width, 8u);
  ASSERT_EQ(png.height, 8u);
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned x = 0; x < 8; ++x) {
      EXPECT_EQ(png.at(x, y), (x < 4) == (y < 4) ? 0 : 255) << x << "," << y;
    }
  }
}

struct SheetCase {
  const char* what;
  unsigned cells;
  std::uint16_t cell_size;
  std::uint8_t dot_width;
  std::vector<const char*> range;  // FIRST and COUNT, as given
  unsigned width, height;          // of the sheet
};

TEST_F(PatviewPngTest, SheetShowsTheCellsTheTextFormDraws) {
  const SheetCase cases[] = {
      // 16 dots by 16 rows: 64 pixels a side, a 1-pixel rule between cells.
      {"four wide cells", 4, 32, 16, {}, 4 * 64 + 3, 64},
      {"a line and a bit", 20, 2, 8, {}, 16 * 32 + 15, 2 * 8 + 1},
      {"sixteen exactly", 16, 1, 8, {}, 16 * 32 + 15, 4},
      {"12 dots, bytes left over", 3, 5, 12, {}, 3 * 48 + 2, 8},
      {"first and count", 40, 1, 8, {"17", "18"}, 16 * 32 + 15, 4 + 1 + 4},
      {"from first on", 40, 1, 8, {"38"}, 2 * 32 + 1, 4},
      {"widest row", 2, 8, 64, {}, 2 * 256 + 1, 4},
  };
  for (const SheetCase& c : cases) {
    fake.names.clear();
    fake.file("F.pat").bytes = mixed_cells(c.cells, c.cell_size, c.dot_width);
    const std::vector<std::vector<std::string>> cells = text_cells(c.range);
    std::vector<const char*> args = {"--png", "OUT.png", "F"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    fake.out.clear();
    ASSERT_EQ(run(args), kStatusShown) << c.what << ": " << fake.err;
    EXPECT_EQ(fake.out, "") << c.what;
    const DecodedPng png = decode_png(fake.file("OUT.png").bytes);
    ASSERT_TRUE(png.ok) << c.what << ": " << png.error;
    EXPECT_EQ(png.width, c.width) << c.what;
    EXPECT_EQ(png.height, c.height) << c.what;
    EXPECT_EQ(compare_sheet(png, cells, kSheetColumns, kDotPixels, kRulePixels, kRuleShade), "")
        << c.what;
  }
}

TEST_F(PatviewPngTest, ReplacesAnOlderLongerFile) {
  fake.file("F.pat").bytes = mixed_cells(1, 1, 8);
  fake.file("OUT.png").bytes = std::vector<std::uint8_t>(100000, 0xEE);
  ASSERT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusShown) << fake.err;
  const std::vector<std::uint8_t>& written = fake.file("OUT.png").bytes;
  EXPECT_LT(written.size(), 1000u);
  EXPECT_TRUE(decode_png(written).ok);
  const std::vector<std::string> tail(fake.calls.end() - 6, fake.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"open_folder OUT.png", "remove_at OUT.png",
                                            "create_at OUT.png",
                                            "write " + std::to_string(written.size()), "close",
                                            "close"}));
  EXPECT_EQ(fake.open_handles(), 0u);
}

struct WriteFailure {
  platform::Op op;
  int occurrence;  // of the op in the run: the load makes the first close
  int failure;
  bool old_file;  // OUT.png exists before the run
  std::string error;
};

TEST_F(PatviewPngTest, AFailedWriteLeavesNoPicture) {
  const WriteFailure cases[] = {
      {platform::Op::remove_at, 1, platform::kAccessDenied, true, "OUT.png: access denied"},
      {platform::Op::create_at, 1, platform::kAccessDenied, false, "OUT.png: access denied"},
      {platform::Op::create_at, 1, platform::kPathNotFound, false,
       "OUT.png: its folder is not found"},
      {platform::Op::write, 1, platform::kGeneralFailure, false,
       "OUT.png: cannot be written (failure 31)"},
      {platform::Op::close, 2, platform::kGeneralFailure, true,
       "OUT.png: cannot be written (failure 31)"},
  };
  for (const WriteFailure& c : cases) {
    platform::FakeSystem fresh;
    platform::use_system(&fresh);
    fresh.file("F.pat").bytes = mixed_cells(2, 2, 16);
    if (c.old_file) fresh.file("OUT.png").bytes = {1, 2, 3};
    fresh.refuse(c.op, c.failure, c.occurrence);
    EXPECT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusFailed) << c.error;
    EXPECT_EQ(fresh.err, "patview: " + c.error + "\n");
    EXPECT_EQ(fresh.out, "");
    // A refused removal keeps the old file; after any other failure the
    // name holds nothing.
    const bool kept = c.op == platform::Op::remove_at;
    EXPECT_EQ(fresh.names.count("OUT.png"), kept ? 1u : 0u) << c.error;
    if (kept) {
      EXPECT_EQ(fresh.file("OUT.png").bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(fresh.open_handles(), 0u);
    platform::use_system(&fake);
  }
}

TEST_F(PatviewPngTest, NothingToDrawOrNoPictureName) {
  fake.file("F.pat").bytes = mixed_cells(0, 2, 16);
  EXPECT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusFailed);
  EXPECT_EQ(fake.err, "patview: F.pat: the data holds no whole cell to draw\n");
  EXPECT_EQ(fake.names.count("OUT.png"), 0u);

  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--png"}, std::vector<const char*>{"--png", "OUT.png"},
        std::vector<const char*>{"--png", "OUT.png", "F.pat", "0", "1", "2"}}) {
    fake.err.clear();
    EXPECT_EQ(run(args), kStatusUsage);
    EXPECT_EQ(fake.err, "usage: patview [--png OUT.png] FILE [FIRST [COUNT]]\n");
  }
  EXPECT_EQ(fake.names.count("OUT.png"), 0u);
}

}  // namespace
}  // namespace hanpat::patview
