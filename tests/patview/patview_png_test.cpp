// patview --png on files held in memory: the sheet it writes, decoded with
// libpng, shows the same cells as the text form, and every failure to write
// it leaves nothing behind.
#include <algorithm>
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

// An older, longer picture is replaced by a copy that takes its place:
// the new picture's length, the old file's permissions, nothing beside.
TEST_F(PatviewPngTest, ReplacesAnOlderLongerFileKeepingItsPermissions) {
  fake.file("F.pat").bytes = mixed_cells(1, 1, 8);
  fake.file("OUT.png").bytes = std::vector<std::uint8_t>(100000, 0xEE);
  fake.file("OUT.png").permissions = 0600;
  ASSERT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusShown) << fake.err;
  const std::vector<std::uint8_t>& written = fake.file("OUT.png").bytes;
  EXPECT_LT(written.size(), 1000u);
  EXPECT_TRUE(decode_png(written).ok);
  EXPECT_EQ(fake.file("OUT.png").permissions, 0600u);
  EXPECT_EQ(fake.names.size(), 2u);  // F.pat and OUT.png
  EXPECT_EQ(fake.open_handles(), 0u);
}

// Where a font would be written in place (a picture with a second name),
// the picture is written over the old file and cut to its own length.
TEST_F(PatviewPngTest, PictureWithTwoNamesIsWrittenInPlaceAndCut) {
  fake.file("F.pat").bytes = mixed_cells(1, 1, 8);
  fake.file("OUT.png").bytes = std::vector<std::uint8_t>(100000, 0xEE);
  fake.link("OUT.png", "SAME.png");
  ASSERT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusShown) << fake.err;
  EXPECT_TRUE(decode_png(fake.file("OUT.png").bytes).ok);
  EXPECT_EQ(fake.names["OUT.png"], fake.names["SAME.png"]);
  EXPECT_EQ(fake.names.size(), 3u);
}

TEST_F(PatviewPngTest, TheFontItselfIsNeverWritten) {
  fake.file("F.pat").bytes = mixed_cells(1, 1, 8);
  fake.link("F.pat", "G.pat");
  const std::vector<std::uint8_t> font = fake.file("F.pat").bytes;
  for (const char* out : {"F.pat", "G.pat"}) {
    SCOPED_TRACE(out);
    fake.err.clear();
    EXPECT_EQ(run({"--png", out, "F.pat"}), kStatusFailed);
    EXPECT_EQ(fake.err, std::string("patview: ") + out +
                            ": is the font being drawn; patview never writes over the file it reads\n");
    EXPECT_EQ(fake.file("F.pat").bytes, font);
  }
}

// Any one call of the picture's save refused, a write torn after one byte:
// the name holds the old picture or the new one, never a part, and nothing
// is left beside it.
TEST_F(PatviewPngTest, AnyCallFailingLeavesTheOldPictureOrNone) {
  const std::vector<std::uint8_t> old_picture = {1, 2, 3};
  for (const bool old_file : {true, false}) {
    SCOPED_TRACE(old_file ? "an old picture" : "no picture yet");
    const auto lay_out = [&](platform::FakeSystem& f) {
      f.file("F.pat").bytes = mixed_cells(2, 2, 16);
      if (old_file) f.file("OUT.png").bytes = old_picture;
    };
    platform::FakeSystem first;
    platform::use_system(&first);
    lay_out(first);
    ASSERT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusShown) << first.err;
    const std::vector<std::uint8_t> new_picture = first.file("OUT.png").bytes;
    // The calls after the load's, which ends with the close of the font.
    const auto load_end = std::find(first.calls.begin(), first.calls.end(), "close");
    const std::size_t from = static_cast<std::size_t>(load_end - first.calls.begin()) + 1;
    for (std::size_t k = from; k < first.calls.size(); ++k) {
      for (const bool torn : {false, true}) {
        if (torn && first.calls[k].rfind("write", 0) != 0) continue;
        SCOPED_TRACE("call " + std::to_string(k) + (torn ? " torn: " : " refused: ") +
                     first.calls[k]);
        platform::FakeSystem fresh;
        platform::use_system(&fresh);
        lay_out(fresh);
        if (torn) {
          fresh.tear_call(k, 1, platform::kDiskFull);
        } else {
          fresh.refuse_call(k, platform::kDiskFull);
        }
        const int status = run({"--png", "OUT.png", "F.pat"});
        const bool there = fresh.names.count("OUT.png") != 0;
        const std::vector<std::uint8_t> now = there ? fresh.file("OUT.png").bytes : std::vector<std::uint8_t>{};
        if (status == kStatusShown) {
          EXPECT_EQ(now, new_picture);
        } else {
          EXPECT_EQ(status, kStatusFailed);
          EXPECT_EQ(fresh.err.rfind("patview: OUT.png: ", 0), 0u) << fresh.err;
          EXPECT_EQ(there, old_file);
          if (old_file) {
            EXPECT_EQ(now, old_picture);
          }
        }
        // An old picture whose removal after the switch fails stays beside,
        // under the copy's name, as an old font does.
        const bool old_beside = first.calls[k].rfind("remove_at .OUT.png.hanpat-", 0) == 0;
        EXPECT_EQ(fresh.names.size(), (there ? 2u : 1u) + (old_beside ? 1u : 0u));
        EXPECT_EQ(fresh.open_handles(), 0u);
      }
    }
    platform::use_system(&fake);
  }
}

TEST_F(PatviewPngTest, FailuresAreToldInWords) {
  struct Case {
    platform::Op op;
    int failure;
    bool old_file;
    std::string error;
    platform::FileKind kind = platform::FileKind::regular;  // of the old file
  };
  const Case cases[] = {
      {platform::Op::create_at, platform::kAccessDenied, false, "OUT.png: access denied"},
      {platform::Op::create_at, platform::kPathNotFound, false, "OUT.png: its folder is not found"},
      {platform::Op::write, platform::kDiskFull, false, "OUT.png: no room left on the device"},
      {platform::Op::open_write_at, platform::kAccessDenied, true, "OUT.png: access denied"},
      // A device that takes no more, whatever its failure.
      {platform::Op::write, platform::kGeneralFailure, true, "OUT.png: no room left on the device",
       platform::FileKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    platform::FakeSystem fresh;
    platform::use_system(&fresh);
    fresh.file("F.pat").bytes = mixed_cells(2, 2, 16);
    if (c.old_file) fresh.file("OUT.png").bytes = {1, 2, 3};
    if (c.old_file) fresh.file("OUT.png").kind = c.kind;
    fresh.refuse(c.op, c.failure);
    EXPECT_EQ(run({"--png", "OUT.png", "F.pat"}), kStatusFailed);
    EXPECT_EQ(fresh.err, "patview: " + c.error + "\n");
    platform::use_system(&fake);
  }
}

// A name that leads, through a link that the system keeps for an open file,
// to a file that no name reaches (/dev/stdout on a pipe) is written
// straight into that file: a pipe where it stands, a file from its start
// and cut. Reached so, the font is still refused.
TEST_F(PatviewPngTest, LinkToAFileWithNoNameIsWrittenStraightInto) {
  struct Case {
    const char* what;
    platform::FileKind kind;
    std::size_t old_length;
  };
  constexpr std::uint64_t kUnnamed = 1000;
  for (const Case& c : {Case{"a pipe", platform::FileKind::other, 0},
                        Case{"a file that lost its names", platform::FileKind::regular, 100000}}) {
    SCOPED_TRACE(c.what);
    platform::FakeSystem fresh;
    platform::use_system(&fresh);
    fresh.file("F.pat").bytes = mixed_cells(2, 2, 16);
    fresh.files[kUnnamed].kind = c.kind;
    fresh.files[kUnnamed].bytes = std::vector<std::uint8_t>(c.old_length, 0xEE);
    fresh.open_file_links["fd/1"] = kUnnamed;
    fresh.symlinks["stdout"] = "fd/1";
    ASSERT_EQ(run({"--png", "stdout", "F.pat"}), kStatusShown) << fresh.err;
    EXPECT_EQ(fresh.err, "");
    const DecodedPng png = decode_png(fresh.files[kUnnamed].bytes);
    EXPECT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 2u * 64 + 1);
    EXPECT_EQ(fresh.names.size(), 1u);  // F.pat
    EXPECT_EQ(fresh.symlinks.size(), 1u);
    EXPECT_EQ(fresh.open_handles(), 0u);

    fresh.open_file_links["fd/3"] = fresh.names["F.pat"];
    const std::vector<std::uint8_t> font = fresh.file("F.pat").bytes;
    EXPECT_EQ(run({"--png", "fd/3", "F.pat"}), kStatusFailed);
    EXPECT_EQ(fresh.err, "patview: fd/3: is the font being drawn; patview never writes over the "
                         "file it reads\n");
    EXPECT_EQ(fresh.file("F.pat").bytes, font);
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
    EXPECT_EQ(fake.err, "usage: patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]\n");
  }
  EXPECT_EQ(fake.names.count("OUT.png"), 0u);
}

}  // namespace
}  // namespace hanpat::patview
