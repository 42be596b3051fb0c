// A BDF 2.1 font: chosen cells of a pattern file as the glyphs of one
// bitmap font that today's tools read (X11's bdftopcf, FontForge), for a
// font converted by hanpat to be used again.
#pragma once

#include <string>
#include <string_view>

#include "patview/sheet.h"

namespace hanpat::patview {

/// The font's resolution, dots per inch across and down: at 72 a point is a
/// dot, so that the point size is the cell's height in whole points.
inline constexpr unsigned kBdfResolution = 72;

/// The font's family name, made from the name of the pattern file: its
/// last part (after the last '/', '\' or ':'), its extension (from its last
/// '.') left out, and every character that an XLFD field or a BDF string may
/// not hold ('-', '?', '*', ',', '"', a space, a control character, a byte
/// above 7Eh) made '_'. At most 128 characters, so that the font's name
/// stays within XLFD's 255; "pattern" when nothing is left.
std::string bdf_family(std::string_view file_name);

/// How many of a cell's `rows` lie below the baseline: a quarter, rounded
/// down (4 of 16, 2 of 8). The file names no baseline; a quarter leaves a
/// text face's descenders and the gap between its lines below it.
unsigned bdf_descent(unsigned rows);

/// The whole BDF file of `cells`, one glyph a cell, in cell order: each
/// glyph exactly the cell's rows and `dot_width` dots, named "cell" and its
/// number, its ENCODING the cell's number, taken as a code of ISO 10646
/// (the file names no character codes; cells in ASCII's order are ASCII).
/// Character-cell spacing ("C"): every glyph fills the font's bounding box,
/// the cell; the default character is the first cell. Dots past
/// `dot_width` in a row's last byte are left clear.
std::string encode_bdf(const SheetCells& cells, std::string_view family);

}  // namespace hanpat::patview
