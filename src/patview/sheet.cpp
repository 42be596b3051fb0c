/*
 * Turns packed glyph bits into a grey picture: the whole sheet starts in the rule shade and each
 * cell is painted over it, so rules and empty slots are what stays unpainted.
 */
#include "patview/sheet.h"

#include <cstddef>

#include "pattern/pattern.h"

namespace hanpat::patview {

Sheet draw_sheet(const SheetCells& cells) {
  const unsigned columns = cells.count < kSheetColumns ? cells.count : kSheetColumns;
  // Rounds up: 20 cells give 16 columns and (20 + 15) / 16 = 2 lines. The count must not be 0, as
  // columns divides here.
  const unsigned lines = (cells.count + columns - 1) / columns;
  const unsigned cell_width = cells.dot_width * kDotPixels;
  const unsigned cell_height = cells.rows * kDotPixels;
  const unsigned bytes_per_row = pattern::row_size(cells.dot_width);

  Sheet sheet;
  // Rules lie only between cells: 16 cells of 8 dots take 16 * 32 + 15 = 527 pixels.
  sheet.width = columns * cell_width + (columns - 1) * kRulePixels;
  sheet.height = lines * cell_height + (lines - 1) * kRulePixels;
  sheet.pixels.assign(static_cast<std::size_t>(sheet.width) * sheet.height, kRuleShade);

  for (unsigned i = 0; i < cells.count; ++i) {
    const std::uint8_t* cell =
        cells.glyphs + static_cast<std::size_t>(cells.first + i) * cells.cell_size;
    const std::size_t left = static_cast<std::size_t>(i % columns) * (cell_width + kRulePixels);
    const std::size_t top = static_cast<std::size_t>(i / columns) * (cell_height + kRulePixels);
    for (unsigned y = 0; y < cell_height; ++y) {
      const std::uint8_t* row = cell + static_cast<std::size_t>(y / kDotPixels) * bytes_per_row;
      std::uint8_t* line = sheet.pixels.data() + (top + y) * sheet.width + left;
      for (unsigned x = 0; x < cell_width; ++x) {
        line[x] = pattern::is_dot_set(row, x / kDotPixels) ? kSetShade : kClearShade;
      }
    }
  }
  return sheet;
}

}  // namespace hanpat::patview
