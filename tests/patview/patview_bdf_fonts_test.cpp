// The built patview's --bdf on a table of fonts: 16 dots, the same font
// narrowed by hanpat, one cell, FIRST and COUNT, 12 dots, the largest file
// before and after hanpat. Each font read back has every dot of the file.
// On Linux today's tools take each: X11's bdftopcf without a word, and
// FontForge, which makes an OTB of it; the OTB and the PCF read back
// through FontForge still have every dot. Those cases skip, saying why,
// where the tools are missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patview/bdf_reader.h"
#include "support/pattern_oracle.h"
#include "support/process.h"
#ifndef _WIN32
#include "support/needs.h"
#endif

namespace hanpat::testing {
namespace {

struct FontCase {
  const char* what;
  std::size_t size;  ///< of the file
  std::uint16_t cell_size;
  std::uint8_t dot_width;
  bool narrowed;                   ///< converted by hanpat first
  std::vector<std::string> range;  ///< FIRST and COUNT, as given
  unsigned first, count;           ///< the cells written
};

constexpr std::size_t kLargest = 65279;

const FontCase kFonts[] = {
    {"16 dots", 32 + 96 * 32, 32, 16, false, {}, 0, 96},
    {"the same font narrowed by hanpat", 32 + 96 * 32, 32, 16, true, {}, 0, 96},
    {"one cell", 32 + 32, 32, 16, false, {}, 0, 1},
    {"FIRST and COUNT", 32 + 96 * 32, 32, 16, false, {"17", "20"}, 17, 20},
    {"FIRST to the last cell", 32 + 96 * 32, 32, 16, false, {"90"}, 90, 6},
    {"12 dots, the bits past them set", 32 + 40 * 24, 24, 12, false, {}, 0, 40},
    {"the largest file", kLargest, 32, 16, false, {}, 0, (kLargest - 32) / 32},
    {"the largest file narrowed by hanpat", kLargest, 32, 16, true, {}, 0, (kLargest - 32) / 32},
};

/// A pattern file of `size` bytes whose header describes its data as cells
/// of `cell_size` bytes and `dot_width` dots a row, each data byte a
/// different mix of bits.
std::vector<std::uint8_t> font_file(std::size_t size, std::uint16_t cell_size,
                                    std::uint8_t dot_width) {
  std::vector<std::uint8_t> data(size - 32);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>((i + 32) * 37 + 11);
  }
  return pattern_file(static_cast<std::uint16_t>(data.size()), cell_size, dot_width, data);
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

/// A font of the table as patview wrote it, and the file's cells.
struct Written {
  const FontCase* font;
  std::string bdf;  ///< the font's file
  std::vector<std::vector<std::string>> cells;
  int width = 0, ascent = 0, descent = 0;  ///< of patview's font
};

/// Every cell that `written` holds is a glyph of `read`, named by its
/// number, and encoded by it too unless `codes` is false, with the cell's
/// dots; glyphs of other names (a tool's own) are not looked at. Gives what
/// is wrong, or "".
std::string every_dot(const Written& written, const BdfFont& read, bool codes = true) {
  if (!read.error.empty()) return "unreadable: " + read.error;
  std::vector<bool> seen(written.cells.size(), false);
  for (const BdfGlyph& glyph : read.glyphs) {
    if (glyph.name.rfind("cell", 0) != 0) continue;
    const unsigned cell = static_cast<unsigned>(std::stoul(glyph.name.substr(4)));
    if (cell < written.font->first || cell >= written.font->first + written.font->count) {
      return glyph.name + " was not written";
    }
    if (seen[cell]) return glyph.name + " twice";
    seen[cell] = true;
    if (codes && glyph.encoding != static_cast<long>(cell)) {
      return glyph.name + " has ENCODING " + std::to_string(glyph.encoding);
    }
    if (glyph.advance != written.width) {
      return glyph.name + ": DWIDTH " + std::to_string(glyph.advance);
    }
    std::string error;
    if (glyph_cell(glyph, written.width, written.ascent, written.descent, error) !=
        written.cells[cell]) {
      return glyph.name + ": other dots than the cell's";
    }
    if (!error.empty()) return error;
  }
  for (unsigned i = 0; i < written.font->count; ++i) {
    if (!seen[written.font->first + i]) {
      return "no glyph cell" + std::to_string(written.font->first + i);
    }
  }
  return "";
}

class PatviewBdfFonts : public ::testing::Test {
 protected:
  /// Each font of the table, made in the scratch folder and written by the
  /// built patview --bdf, which says nothing; checked here to describe the
  /// cells of its file.
  std::vector<Written> write_fonts() {
    std::vector<Written> fonts;
    int index = 0;
    for (const FontCase& c : kFonts) {
      SCOPED_TRACE(c.what);
      const std::string name = "font" + std::to_string(index++);
      const std::string pattern = dir / (name + ".pat");
      write_file(pattern, font_file(c.size, c.cell_size, c.dot_width));
      if (c.narrowed) {
        const RunResult converted = run_program(HANPAT_BINARY, {pattern});
        EXPECT_EQ(converted.status, 0) << converted.err;
      }
      Written written{&c, dir / (name + ".bdf"), file_cells(read_file(pattern))};
      std::vector<std::string> args = {"--bdf", written.bdf, pattern};
      args.insert(args.end(), c.range.begin(), c.range.end());
      const RunResult r = run_program(PATVIEW_BINARY, args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out + r.err, "");
      const BdfFont font = read_bdf(text_of(read_file(written.bdf)));
      EXPECT_EQ(font.error, "");
      written.width = c.narrowed ? 8 : c.dot_width;
      written.ascent = static_cast<int>(font.number("FONT_ASCENT"));
      written.descent = static_cast<int>(font.number("FONT_DESCENT"));
      EXPECT_EQ(static_cast<std::size_t>(written.ascent + written.descent),
                written.cells.at(0).size());
      EXPECT_EQ(font.glyphs.size(), c.count);
      fonts.push_back(written);
    }
    return fonts;
  }

  TempDir dir;
};

TEST_F(PatviewBdfFonts, EveryDotReadBack) {
  for (const Written& written : write_fonts()) {
    EXPECT_EQ(every_dot(written, read_bdf(text_of(read_file(written.bdf)))), "")
        << written.font->what;
  }
}

#ifndef _WIN32
TEST_F(PatviewBdfFonts, Bdftopcf) {
  REQUIRE_TOOLS(Tool{"bdftopcf", "xfonts-utils"});
  for (const Written& written : write_fonts()) {
    const RunResult r = run_program("bdftopcf", {"-o", written.bdf + ".pcf", written.bdf});
    EXPECT_EQ(r.status, 0) << written.font->what;
    EXPECT_EQ(r.out + r.err, "") << written.font->what;
  }
}

/// FontForge's run of `script` (its own language) on `args`, with its
/// home, where it keeps its settings, in a scratch folder of the test.
/// Besides the folder it names as its root, nothing on standard error.
void fontforge(const TempDir& home, const std::string& script, const std::vector<std::string>& args,
               const std::string& what) {
  std::vector<std::string> words = {"-quiet", "-lang=ff", "-c", script};
  words.insert(words.end(), args.begin(), args.end());
  const RunResult r = run_program("fontforge", words, {.prefix = {"env", "HOME=" + home.path()}});
  EXPECT_EQ(r.status, 0) << what << ": " << r.err;
  std::string said = r.err;
  if (said.rfind("Program root: ", 0) == 0) said.erase(0, said.find('\n') + 1);
  EXPECT_EQ(said, "") << what;
}

/// `font` opened by FontForge and written again as BDF, read back.
BdfFont through_fontforge(const TempDir& home, const std::string& font, const std::string& what) {
  // FontForge adds the pixel size to the name: the one file in the folder.
  TempDir back;
  fontforge(home, "Open($1); Generate($2, \"bdf\")", {font, back / "back.bdf"}, what);
  const std::vector<std::string> names = back.names();
  if (names.size() != 1) return BdfFont{.error = std::to_string(names.size()) + " files written"};
  return read_bdf(text_of(read_file(back / names[0])));
}

TEST_F(PatviewBdfFonts, FontForgeMakesAnOtbAndReadsThePcfWithEveryDot) {
  REQUIRE_TOOLS(Tool{"bdftopcf", "xfonts-utils"}, Tool{"fontforge", "fontforge-nox"});
  TempDir home;
  for (const Written& written : write_fonts()) {
    const std::string what = written.font->what;
    SCOPED_TRACE(what);
    const std::string otb = written.bdf + ".otb";
    fontforge(home, "Open($1); Generate($2, \"otb\")", {written.bdf, otb}, what);
    ASSERT_TRUE(exists(otb));
    EXPECT_EQ(every_dot(written, through_fontforge(home, otb, what + ", its OTB")), "");

    const std::string pcf = written.bdf + ".pcf";
    ASSERT_EQ(run_program("bdftopcf", {"-o", pcf, written.bdf}).status, 0);
    // FontForge's PCF reader takes the font's first row of codes for its
    // first column and the other way round: the codes of a font that starts
    // at 17 come back from 4352 (17 * 256). Only from 0 are they right.
    const bool codes_read_right = written.font->first == 0;
    const BdfFont pcf_read = through_fontforge(home, pcf, what + ", its PCF");
    EXPECT_EQ(every_dot(written, pcf_read, codes_read_right), "");
  }
}
#endif

}  // namespace
}  // namespace hanpat::testing
