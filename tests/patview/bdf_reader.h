// A BDF 2.1 font read back for the tests that compare patview's fonts, and
// what other tools make of them, dot by dot with the pattern file. The
// reader is strict: a line out of order, a count that disagrees, a bitmap
// row of the wrong length or with a padding bit set is an error.
#pragma once

#include <cstddef>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hanpat::testing {

struct BdfGlyph {
  std::string name;
  long encoding = 0;
  int advance = 0;  ///< DWIDTH's x
  int width = 0, height = 0, x_offset = 0, y_offset = 0;  ///< BBX
  std::vector<std::string> rows;  ///< the bitmap from the top, '#' set, '.' clear
};

struct BdfFont {
  std::string error;  ///< empty when the font was read whole
  /// SIZE, FONT, FONTBOUNDINGBOX…: each keyword's rest of the line.
  std::map<std::string, std::string> header;
  /// Each property as written, a string in its quotes.
  std::map<std::string, std::string> properties;
  std::vector<BdfGlyph> glyphs;

  /// The property `name` as a number; -1 when it is missing.
  long number(const std::string& name) const {
    const auto found = properties.find(name);
    return found == properties.end() ? -1 : std::stol(found->second);
  }
};

/// `glyph` drawn in a cell `width` dots wide of `ascent` rows above the
/// baseline and `descent` below, as rows of '#' and '.'; a set dot that
/// falls outside the cell is an error in `error`.
inline std::vector<std::string> glyph_cell(const BdfGlyph& glyph, int width, int ascent,
                                           int descent, std::string& error) {
  std::vector<std::string> cell(static_cast<std::size_t>(ascent + descent),
                                std::string(static_cast<std::size_t>(width), '.'));
  for (int row = 0; row < glyph.height; ++row) {
    const int y = ascent - (glyph.y_offset + glyph.height) + row;
    for (int col = 0; col < glyph.width; ++col) {
      if (glyph.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != '#') continue;
      const int x = glyph.x_offset + col;
      if (x < 0 || x >= width || y < 0 || y >= ascent + descent) {
        error = glyph.name + ": a dot outside the cell";
        continue;
      }
      cell[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = '#';
    }
  }
  return cell;
}

namespace bdf_detail {

/// The words of a line, split at spaces.
inline std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

/// One hexadecimal row of `width` dots: exactly its whole bytes, the bits
/// past `width` clear. Gives the row as '#' and '.', or "" with `error`.
inline std::string bitmap_row(const std::string& hex, int width, std::string& error) {
  const std::size_t digits = static_cast<std::size_t>((width + 7) / 8) * 2;
  const bool hexadecimal = hex.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
  if (hex.size() != digits || !hexadecimal) {
    error = "bitmap row '" + hex + "' is not " + std::to_string(digits) + " hexadecimal digits";
    return "";
  }
  std::string row;
  for (std::size_t bit = 0; bit < digits * 4; ++bit) {
    const unsigned digit = static_cast<unsigned>(std::stoul(hex.substr(bit / 4, 1), nullptr, 16));
    const bool set = ((digit >> (3 - bit % 4)) & 1) != 0;
    if (bit < static_cast<std::size_t>(width)) {
      row += set ? '#' : '.';
    } else if (set) {
      error = "bitmap row '" + hex + "' has a padding bit set";
      return "";
    }
  }
  return row;
}

}  // namespace bdf_detail

/// Reads the whole text of a BDF 2.1 file.
inline BdfFont read_bdf(const std::string& text) {
  using bdf_detail::words_of;
  BdfFont font;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      font.error = "the last line has no line end";
      return font;
    }
    lines.push_back(text.substr(start, end - start));
    if (lines.back().find('\r') != std::string::npos) {
      font.error = "line " + std::to_string(lines.size()) + ": a carriage return";
      return font;
    }
    start = end + 1;
  }
  std::size_t at = 0;
  const auto fail = [&](const std::string& why) {
    font.error = "line " + std::to_string(at + 1) + ": " + why;
    return font;
  };
  const auto next = [&]() -> std::vector<std::string> {
    while (at < lines.size() && lines[at].rfind("COMMENT", 0) == 0) ++at;
    return at < lines.size() ? words_of(lines[at]) : std::vector<std::string>{};
  };
  const auto keyword_is = [](const std::vector<std::string>& words, const char* keyword) {
    return !words.empty() && words[0] == keyword;
  };

  if (next() != std::vector<std::string>{"STARTFONT", "2.1"}) return fail("not STARTFONT 2.1");
  for (++at; !keyword_is(next(), "STARTPROPERTIES"); ++at) {
    if (at >= lines.size()) return fail("no STARTPROPERTIES");
    const std::vector<std::string> words = next();
    if (words.empty()) return fail("an empty line");
    font.header[words[0]] = lines[at].substr(words[0].size() + 1);
  }
  const long property_count = std::stol(next().at(1));
  for (++at; !keyword_is(next(), "ENDPROPERTIES"); ++at) {
    if (at >= lines.size()) return fail("no ENDPROPERTIES");
    const std::vector<std::string> words = next();
    font.properties[words.at(0)] = lines[at].substr(words[0].size() + 1);
  }
  if (static_cast<long>(font.properties.size()) != property_count) {
    return fail("STARTPROPERTIES " + std::to_string(property_count) + " but " +
                std::to_string(font.properties.size()) + " properties");
  }
  ++at;
  if (!keyword_is(next(), "CHARS")) return fail("no CHARS");
  const long char_count = std::stol(next().at(1));
  for (++at; !keyword_is(next(), "ENDFONT"); ++at) {
    if (at >= lines.size()) return fail("no ENDFONT");
    BdfGlyph glyph;
    std::vector<std::string> words = next();
    if (!keyword_is(words, "STARTCHAR") || words.size() != 2) return fail("not STARTCHAR NAME");
    glyph.name = words[1];
    // The glyph's keywords up to BITMAP, in any order.
    for (++at; !keyword_is(words = next(), "BITMAP"); ++at) {
      if (at >= lines.size()) return fail(glyph.name + ": no BITMAP");
      if (keyword_is(words, "ENCODING")) glyph.encoding = std::stol(words.at(1));
      if (keyword_is(words, "DWIDTH")) glyph.advance = std::stoi(words.at(1));
      if (keyword_is(words, "BBX")) {
        if (words.size() != 5) return fail(glyph.name + ": BBX needs four numbers");
        glyph.width = std::stoi(words[1]);
        glyph.height = std::stoi(words[2]);
        glyph.x_offset = std::stoi(words[3]);
        glyph.y_offset = std::stoi(words[4]);
      }
    }
    for (int row = 0; row < glyph.height; ++row) {
      ++at;
      if (at >= lines.size()) return fail(glyph.name + ": the bitmap ends early");
      std::string error;
      glyph.rows.push_back(bdf_detail::bitmap_row(lines[at], glyph.width, error));
      if (!error.empty()) return fail(glyph.name + ": " + error);
    }
    ++at;
    if (!keyword_is(next(), "ENDCHAR")) return fail(glyph.name + ": no ENDCHAR after its rows");
    font.glyphs.push_back(glyph);
  }
  if (static_cast<long>(font.glyphs.size()) != char_count) {
    return fail("CHARS " + std::to_string(char_count) + " but " +
                std::to_string(font.glyphs.size()) + " glyphs");
  }
  if (at + 1 != lines.size()) return fail("lines after ENDFONT");
  return font;
}

}  // namespace hanpat::testing
