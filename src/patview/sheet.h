// A glyph sheet: chosen cells of a pattern file drawn side by side as one
// grey picture, a square of pixels per dot and a thin rule between cells,
// for writing as a PNG file.
#pragma once

#include <cstdint>
#include <vector>

namespace hanpat::patview {

/// The sheet's layout and its three shades (0 black to 255 white).
inline constexpr unsigned kDotPixels = 4;      ///< a dot is a square this many pixels wide
inline constexpr unsigned kRulePixels = 1;     ///< the rule between two cells
inline constexpr unsigned kSheetColumns = 16;  ///< cells side by side, at most
inline constexpr std::uint8_t kSetShade = 0;     ///< a set dot
inline constexpr std::uint8_t kClearShade = 255; ///< a clear dot
inline constexpr std::uint8_t kRuleShade = 160;  ///< the rules, and the slots past the last cell

/// The cells to draw: `count` cells from cell `first` of `glyphs`, each
/// `cell_size` bytes holding `rows` rows of `dot_width` dots.
struct SheetCells {
  const std::uint8_t* glyphs;
  unsigned first;
  unsigned count;  ///< at least 1
  unsigned cell_size;
  unsigned rows;
  unsigned dot_width;
};

/// A picture of one byte (its shade) per pixel, row after row from the top.
struct Sheet {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> pixels;
};

/// Draws the cells in reading order, kSheetColumns to a line (fewer when
/// there are fewer cells); a slot of the last line left without a cell is
/// rule-coloured.
Sheet draw_sheet(const SheetCells& cells);

}  // namespace hanpat::patview
