// The built patview draws the bundled sample's sheets before and after
// hanpat converts it; decoded, they show the cells the text form draws, and
// the pictures in docs/ are these sheets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patview/decoded_png.h"
#include "patview/sheet.h"
#include "support/process.h"

namespace hanpat::testing {
namespace {

using patview::kDotPixels;
using patview::kRulePixels;
using patview::kRuleShade;
using patview::kSheetColumns;

/// patview's sheet of `font`, decoded, and the cells its text form draws.
struct Drawn {
  DecodedPng sheet;
  std::vector<std::vector<std::string>> cells;
};

Drawn draw(const std::string& font, const std::string& png) {
  Drawn drawn;
  RunResult made = run_program(PATVIEW_BINARY, {"--png", png, font});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out + made.err, "");
  drawn.sheet = decode_png(read_file(png));
  RunResult text = run_program(PATVIEW_BINARY, {font});
  EXPECT_EQ(text.status, 0) << text.err;
  drawn.cells = drawn_cells(text.out);
  return drawn;
}

TEST(PatviewSampleSheets, BeforeAndAfterTheConversion) {
  TempDir dir;
  ASSERT_EQ(run_program(SAMPLE_MAKER, {dir / "sample.pat"}).status, 0);
  const Drawn before = draw(dir / "sample.pat", dir / "before.png");
  ASSERT_EQ(before.cells.size(), 4u);
  ASSERT_TRUE(before.sheet.ok) << before.sheet.error;
  EXPECT_EQ(before.sheet.width, 4 * 16 * kDotPixels + 3 * kRulePixels);
  EXPECT_EQ(compare_sheet(before.sheet, before.cells, kSheetColumns, kDotPixels, kRulePixels,
                          kRuleShade),
            "");

  ASSERT_EQ(run_program(HANPAT_BINARY, {dir / "sample.pat"}).status, 0);
  const Drawn after = draw(dir / "sample.pat", dir / "after.png");
  ASSERT_TRUE(after.sheet.ok) << after.sheet.error;
  EXPECT_EQ(after.sheet.width, 4 * 8 * kDotPixels + 3 * kRulePixels);
  EXPECT_EQ(after.sheet.height, before.sheet.height);
  EXPECT_EQ(compare_sheet(after.sheet, after.cells, kSheetColumns, kDotPixels, kRulePixels,
                          kRuleShade),
            "");
  // Each cell of the narrowed sheet is the left half of the wide one's.
  const unsigned narrow = 8 * kDotPixels;
  for (unsigned y = 0; y < after.sheet.height; ++y) {
    for (unsigned x = 0; x < after.sheet.width; ++x) {
      const unsigned cell = x / (narrow + kRulePixels);
      const unsigned in_cell = x % (narrow + kRulePixels);
      if (in_cell >= narrow) continue;
      const unsigned wide_x = cell * (2 * narrow + kRulePixels) + in_cell;
      ASSERT_EQ(after.sheet.at(x, y), before.sheet.at(wide_x, y)) << x << "," << y;
    }
  }

  // The README's pictures are what the demo writes: the same pixels.
  for (auto [name, drawn] : {std::pair{"sample-before.png", &before},
                             std::pair{"sample-after.png", &after}}) {
    const DecodedPng shown = decode_png(read_file(std::string(DOCS_DIR "/") + name));
    ASSERT_TRUE(shown.ok) << name << ": " << shown.error;
    EXPECT_EQ(shown.width, drawn->sheet.width) << name;
    EXPECT_EQ(shown.height, drawn->sheet.height) << name;
    EXPECT_EQ(shown.grey, drawn->sheet.grey)
        << name << ": run samples/demo.sh and copy build/demo/" << name << " to docs/";
  }
}

}  // namespace
}  // namespace hanpat::testing
