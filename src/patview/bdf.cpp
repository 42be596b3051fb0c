/*
 * Turns chosen cells of a pattern file into the text of one BDF font, built up in a string.
 * encode_bdf writes the font's header lines, then the properties, gathered apart so that they can
 * be counted before they are written, then one block a cell, whose rows bitmap gives in
 * hexadecimal. Each helper ends its text with a newline, and the property count rests on that. The
 * family goes into the text unchecked, so it should come from bdf_family, which replaces what
 * would break a field or a quoted string.
 */
#include "patview/bdf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pattern/pattern.h"

namespace hanpat::patview {
namespace {

constexpr std::size_t kMaxFamily = 128;
constexpr const char* kFallbackFamily = "pattern";

/// Whether an XLFD field, and a BDF string in double quotes, may hold `c`.
bool fits_a_field(char c) {
  // A null never reaches strchr, which would find it as the list's own end, because the first
  // comparison has already refused it. A byte above 7Eh fails one of the two comparisons whether
  // char is signed or not.
  return c > ' ' && c <= '~' && std::strchr("-?*,\"", c) == nullptr;
}

/// A line "KEYWORD value".
std::string line(std::string_view keyword, const std::string& value) {
  return std::string(keyword) + " " + value + "\n";
}

/// A property whose value is a string, in double quotes.
std::string quoted(std::string_view keyword, std::string_view value) {
  // Nothing is escaped: a double quote or a newline in `value` would end the string early or upset
  // the property count.
  std::string text(keyword);
  text += " \"";
  text += value;
  text += "\"\n";
  return text;
}

std::string number(std::string_view keyword, unsigned value) {
  return line(keyword, std::to_string(value));
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

/// The cell's rows in hexadecimal, a line each, the dots past `dot_width`
/// cleared as BDF's padding must be.
std::string bitmap(const std::uint8_t* cell, unsigned rows, unsigned dot_width) {
  // A width of 12 takes 2 bytes with 4 spare bits, so the mask is FFh shifted by 4 and cut to a
  // byte, F0h. A width of 16 has no spare bits and its mask is FFh.
  const unsigned bytes_per_row = pattern::row_size(dot_width);
  const unsigned spare_bits = bytes_per_row * 8 - dot_width;
  const auto last_byte_mask = static_cast<std::uint8_t>(0xFF << spare_bits);
  std::string hex;
  // Two digits a byte and a newline a row: 16 rows of 2 bytes need 16 * 5 = 80 characters.
  hex.reserve(static_cast<std::size_t>(rows) * (bytes_per_row * 2 + 1));
  for (unsigned row = 0; row < rows; ++row) {
    const std::uint8_t* at = cell + static_cast<std::size_t>(row) * bytes_per_row;
    for (unsigned i = 0; i < bytes_per_row; ++i) {
      const std::uint8_t byte = i + 1 == bytes_per_row ? at[i] & last_byte_mask : at[i];
      hex += kHexDigits[byte >> 4];
      hex += kHexDigits[byte & 0x0F];
    }
    hex += '\n';
  }
  return hex;
}

}  // namespace

std::string bdf_family(std::string_view file_name) {
  // The folder goes first, so that a '.' in a folder's name is not taken for the extension's:
  // "my.fonts/a b.v2.pat" gives "a b.v2", then "a_b.v2".
  const std::size_t folder_end = file_name.find_last_of("/\\:");
  if (folder_end != std::string_view::npos) file_name.remove_prefix(folder_end + 1);
  if (const std::size_t dot = file_name.rfind('.'); dot != std::string_view::npos) {
    file_name = file_name.substr(0, dot);
  }
  // Cutting before replacing keeps the limit, as each replaced byte becomes exactly one '_'.
  std::string family(file_name.substr(0, kMaxFamily));
  for (char& c : family) {
    if (!fits_a_field(c)) c = '_';
  }
  return family.empty() ? kFallbackFamily : family;
}

unsigned bdf_descent(unsigned rows) { return rows / 4; }

// `cells.rows` must not be 0, as it divides below, and `cells.count` must be at least 1, or the
// last cell's number would wrap.
std::string encode_bdf(const SheetCells& cells, std::string_view family) {
  const unsigned width = cells.dot_width;
  const unsigned height = cells.rows;
  // For a cell 8 dots wide and 16 high the descent is 4, the scalable width (8000 + 8) / 16 = 500
  // and the box "8 16 0 -4". The descent is made signed before it is negated, since an unsigned
  // one would wrap.
  const unsigned descent = bdf_descent(height);
  // Dots and points are one at this resolution: the em is the cell's
  // height, and a glyph's advance in thousandths of it is its width.
  const unsigned scalable_width = (width * 1000 + height / 2) / height;
  // The cell from its bottom row, `descent` rows below the baseline.
  const std::string box = std::to_string(width) + " " + std::to_string(height) + " 0 " +
                          std::to_string(-static_cast<int>(descent));
  const std::string resolution = std::to_string(kBdfResolution);

  std::string bdf = "STARTFONT 2.1\n";
  bdf += line("COMMENT", "Cells " + std::to_string(cells.first) + " to " +
                             std::to_string(cells.first + cells.count - 1) +
                             " of a pattern file; each glyph's ENCODING is its cell's number");
  // FOUNDRY-FAMILY-WEIGHT-SLANT-SETWIDTH-STYLE-PIXELS-POINTS-RESX-RESY-
  // SPACING-AVERAGE_WIDTH-REGISTRY-ENCODING, as the properties below say.
  bdf += line("FONT", "-hanpat-" + std::string(family) + "-Medium-R-Normal--" +
                          std::to_string(height) + "-" + std::to_string(height * 10) + "-" +
                          resolution + "-" + resolution + "-C-" + std::to_string(width * 10) +
                          "-ISO10646-1");
  bdf += line("SIZE", std::to_string(height) + " " + resolution + " " + resolution);
  bdf += line("FONTBOUNDINGBOX", box);
  // These repeat the fields of the FONT line, so a change to one belongs in both.
  std::string properties = quoted("FOUNDRY", "hanpat");
  properties += quoted("FAMILY_NAME", family);
  properties += quoted("WEIGHT_NAME", "Medium");
  properties += quoted("SLANT", "R");
  properties += quoted("SETWIDTH_NAME", "Normal");
  properties += quoted("ADD_STYLE_NAME", "");
  properties += number("PIXEL_SIZE", height);
  // XLFD counts point size and average width in tenths, hence the factor of 10 here and below.
  properties += number("POINT_SIZE", height * 10);
  properties += number("RESOLUTION_X", kBdfResolution);
  properties += number("RESOLUTION_Y", kBdfResolution);
  properties += quoted("SPACING", "C");
  properties += number("AVERAGE_WIDTH", width * 10);
  properties += quoted("CHARSET_REGISTRY", "ISO10646");
  properties += quoted("CHARSET_ENCODING", "1");
  // Ascent and descent add up to the cell's height, 12 and 4 for 16 rows, so lines of text stack
  // without a gap or an overlap.
  properties += number("FONT_ASCENT", height - descent);
  properties += number("FONT_DESCENT", descent);
  properties += number("DEFAULT_CHAR", cells.first);
  // One newline a property, so a property added above is counted without further change.
  const auto property_count = std::count(properties.begin(), properties.end(), '\n');
  bdf += "STARTPROPERTIES " + std::to_string(property_count) + "\n" + properties;
  bdf += "ENDPROPERTIES\n";
  bdf += number("CHARS", cells.count);

  const std::string widths = line("SWIDTH", std::to_string(scalable_width) + " 0") +
                             line("DWIDTH", std::to_string(width) + " 0") + line("BBX", box);
  for (unsigned i = 0; i < cells.count; ++i) {
    // The cell's number in the whole file, not in the selection: with `first` 32 the first glyph
    // is "cell32" with code 32.
    const unsigned cell = cells.first + i;
    bdf += line("STARTCHAR", "cell" + std::to_string(cell));
    bdf += number("ENCODING", cell);
    bdf += widths;
    bdf += "BITMAP\n";
    // Cells are `cell_size` bytes apart, which may be more than the rows fill: 33 bytes of 2-byte
    // rows make 16 rows, and the odd byte is stepped over.
    bdf += bitmap(cells.glyphs + static_cast<std::size_t>(cell) * cells.cell_size, height, width);
    bdf += "ENDCHAR\n";
  }
  bdf += "ENDFONT\n";
  return bdf;
}

}  // namespace hanpat::patview
