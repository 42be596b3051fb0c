// patview --bdf on files held in memory: the exact font it writes for a
// small file, every dot of the fonts it writes for cells of every layout
// read back and compared with the file, the family name it takes from the
// file's name, and the sheet's refusals and messages.
#include <string>
#include <vector>

#include "patview/bdf.h"
#include "patview/bdf_reader.h"
#include "patview/patview_fixture.h"
#include "support/pattern_oracle.h"

namespace hanpat::patview {
namespace {

using testing::BdfFont;
using testing::file_cells;
using testing::glyph_cell;
using testing::read_bdf;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class PatviewBdfTest : public PatviewTest {};

// Cell 1 of three, 8 rows of 12 dots in 2 bytes: the bits past the 12th
// dot are set in the file and clear in the font.
TEST_F(PatviewBdfTest, OneCellExactly) {
  std::vector<std::uint8_t> data(48, 0xFF);
  const std::uint8_t cell[16] = {0x80, 0x1F, 0x40, 0x2F, 0x20, 0x4F, 0x10, 0x8F,
                                 0x09, 0x0F, 0x06, 0x0F, 0x00, 0x00, 0xFF, 0xF0};
  for (std::size_t i = 0; i < 16; ++i) data[16 + i] = cell[i];
  fake.file("fonts/My Font-1.pat").bytes = pattern_file(48, 16, 12, data);
  ASSERT_EQ(run({"--bdf", "OUT.bdf", "fonts/My Font-1", "1", "1"}), kStatusShown) << fake.err;
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(text_of(fake.file("OUT.bdf").bytes),
            "STARTFONT 2.1\n"
            "COMMENT Cells 1 to 1 of a pattern file; each glyph's ENCODING is its cell's number\n"
            "FONT -hanpat-My_Font_1-Medium-R-Normal--8-80-72-72-C-120-ISO10646-1\n"
            "SIZE 8 72 72\n"
            "FONTBOUNDINGBOX 12 8 0 -2\n"
            "STARTPROPERTIES 17\n"
            "FOUNDRY \"hanpat\"\n"
            "FAMILY_NAME \"My_Font_1\"\n"
            "WEIGHT_NAME \"Medium\"\n"
            "SLANT \"R\"\n"
            "SETWIDTH_NAME \"Normal\"\n"
            "ADD_STYLE_NAME \"\"\n"
            "PIXEL_SIZE 8\n"
            "POINT_SIZE 80\n"
            "RESOLUTION_X 72\n"
            "RESOLUTION_Y 72\n"
            "SPACING \"C\"\n"
            "AVERAGE_WIDTH 120\n"
            "CHARSET_REGISTRY \"ISO10646\"\n"
            "CHARSET_ENCODING \"1\"\n"
            "FONT_ASCENT 6\n"
            "FONT_DESCENT 2\n"
            "DEFAULT_CHAR 1\n"
            "ENDPROPERTIES\n"
            "CHARS 1\n"
            "STARTCHAR cell1\n"
            "ENCODING 1\n"
            "SWIDTH 1500 0\n"
            "DWIDTH 12 0\n"
            "BBX 12 8 0 -2\n"
            "BITMAP\n"
            "8010\n"
            "4020\n"
            "2040\n"
            "1080\n"
            "0900\n"
            "0600\n"
            "0000\n"
            "FFF0\n"
            "ENDCHAR\n"
            "ENDFONT\n");
}

struct FontCase {
  const char* what;
  unsigned cells;
  std::uint16_t cell_size;
  std::uint8_t dot_width;
  std::vector<const char*> range;  // FIRST and COUNT, as given
  unsigned first, count;           // the cells written
  unsigned ascent, descent;
};

// Every glyph read back is its cell, dot for dot, in a font whose
// properties describe the cells.
TEST_F(PatviewBdfTest, EveryDotOfEveryLayout) {
  const FontCase cases[] = {
      {"16 dots, 16 rows", 4, 32, 16, {}, 0, 4, 12, 4},
      {"8 dots, 16 rows", 3, 16, 8, {}, 0, 3, 12, 4},
      {"12 dots, bytes left over in a cell", 3, 5, 12, {}, 0, 3, 2, 0},
      {"one dot wide", 2, 3, 1, {}, 0, 2, 3, 0},
      {"one row", 5, 1, 8, {}, 0, 5, 1, 0},
      {"widest row", 2, 24, 64, {}, 0, 2, 3, 0},
      {"17 dots in 3 bytes", 2, 15, 17, {}, 0, 2, 4, 1},
      {"first and count", 40, 2, 8, {"17", "18"}, 17, 18, 2, 0},
      {"from first on", 40, 8, 8, {"38"}, 38, 2, 6, 2},
  };
  for (const FontCase& c : cases) {
    SCOPED_TRACE(c.what);
    fake.names.clear();
    fake.file("F.pat").bytes = mixed_cells(c.cells, c.cell_size, c.dot_width);
    std::vector<const char*> args = {"--bdf", "OUT.bdf", "F"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    ASSERT_EQ(run(args), kStatusShown) << fake.err;
    const BdfFont font = read_bdf(text_of(fake.file("OUT.bdf").bytes));
    ASSERT_EQ(font.error, "");
    const unsigned rows = c.ascent + c.descent;
    const std::string box = std::to_string(c.dot_width) + " " + std::to_string(rows) + " 0 " +
                            std::to_string(-static_cast<int>(c.descent));
    EXPECT_EQ(font.header.at("FONTBOUNDINGBOX"), box);
    EXPECT_EQ(font.header.at("SIZE"), std::to_string(rows) + " 72 72");
    EXPECT_EQ(font.number("FONT_ASCENT"), c.ascent);
    EXPECT_EQ(font.number("FONT_DESCENT"), c.descent);
    EXPECT_EQ(font.number("DEFAULT_CHAR"), c.first);
    EXPECT_EQ(font.properties.at("SPACING"), "\"C\"");
    const std::vector<std::vector<std::string>> cells = file_cells(fake.file("F.pat").bytes);
    ASSERT_EQ(font.glyphs.size(), c.count);
    for (unsigned i = 0; i < c.count; ++i) {
      const testing::BdfGlyph& glyph = font.glyphs[i];
      const unsigned cell = c.first + i;
      EXPECT_EQ(glyph.name, "cell" + std::to_string(cell));
      EXPECT_EQ(glyph.encoding, cell);
      EXPECT_EQ(glyph.advance, c.dot_width);
      std::string error;
      EXPECT_EQ(glyph_cell(glyph, c.dot_width, static_cast<int>(c.ascent),
                           static_cast<int>(c.descent), error),
                cells[cell])
          << glyph.name;
      EXPECT_EQ(error, "");
    }
  }
}

// The family is the file's own name, less its folder and extension, with
// nothing that would end an XLFD field or a BDF string, or leave ASCII.
TEST(BdfFamily, FromTheFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"FONT.pat", "FONT"},
      {"fonts/K16.PAT", "K16"},
      {"C:\\FONTS\\ANK.PAT", "ANK"},
      {"C:ANK.PAT", "ANK"},
      {"fonts.d/FONT", "FONT"},
      {"old.font.pat", "old.font"},
      {"a-b\"c,d?e*f g.pat", "a_b_c_d_e_f_g"},
      {"line\nbreak\t.pat", "line_break_"},
      {"\x8a\xbf\x8e\x9a.pat", "____"},  // two kanji in Shift-JIS
      {".pat", "pattern"},
      {"fonts/", "pattern"},
  };
  for (auto [name, family] : cases) EXPECT_EQ(bdf_family(name), family) << name;
  EXPECT_EQ(bdf_family(std::string(200, 'x') + ".pat"), std::string(128, 'x'));
}

TEST_F(PatviewBdfTest, TheSheetsRefusalsAndMessages) {
  fake.file("E.pat").bytes = mixed_cells(0, 2, 16);
  EXPECT_EQ(run({"--bdf", "OUT.bdf", "E.pat"}), kStatusFailed);
  EXPECT_EQ(fake.err, "patview: E.pat: the data holds no whole cell to draw\n");

  fake.file("F.pat").bytes = mixed_cells(2, 2, 16);
  fake.err.clear();
  EXPECT_EQ(run({"--bdf", "OUT.bdf", "F.pat", "2"}), kStatusFailed);
  EXPECT_EQ(fake.err, "patview: F.pat: cell 2 is past the data, which holds cells 0 to 1\n");
  fake.err.clear();
  EXPECT_EQ(run({"--bdf", "F.pat", "F.pat"}), kStatusFailed);
  EXPECT_EQ(fake.err, "patview: F.pat: is the font being drawn; patview never writes over the "
                      "file it reads\n");
  EXPECT_EQ(fake.names.count("OUT.bdf"), 0u);

  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--bdf"}, std::vector<const char*>{"--bdf", "OUT.bdf"},
        std::vector<const char*>{"--bdf", "OUT.bdf", "F.pat", "0", "1", "2"}}) {
    fake.err.clear();
    EXPECT_EQ(run(args), kStatusUsage);
    EXPECT_EQ(fake.err, "usage: patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]\n");
  }

  fake.refuse(platform::Op::write, platform::kDiskFull);
  fake.err.clear();
  EXPECT_EQ(run({"--bdf", "OUT.bdf", "F.pat"}), kStatusFailed);
  EXPECT_EQ(fake.err, "patview: OUT.bdf: no room left on the device\n");
  EXPECT_EQ(fake.names.count("OUT.bdf"), 0u);
  EXPECT_EQ(fake.open_handles(), 0u);
}

// An older, longer font is replaced whole, as an older picture is.
TEST_F(PatviewBdfTest, ReplacesAnOlderLongerFont) {
  fake.file("F.pat").bytes = mixed_cells(1, 1, 8);
  fake.file("OUT.bdf").bytes = std::vector<std::uint8_t>(100000, 'x');
  fake.file("OUT.bdf").permissions = 0600;
  ASSERT_EQ(run({"--bdf", "OUT.bdf", "F.pat"}), kStatusShown) << fake.err;
  const BdfFont font = read_bdf(text_of(fake.file("OUT.bdf").bytes));
  EXPECT_EQ(font.error, "");
  EXPECT_EQ(font.glyphs.size(), 1u);
  EXPECT_EQ(fake.file("OUT.bdf").permissions, 0600u);
  EXPECT_EQ(fake.names.size(), 2u);  // F.pat and OUT.bdf
}

}  // namespace
}  // namespace hanpat::patview
