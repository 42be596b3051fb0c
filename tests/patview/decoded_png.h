// A PNG file decoded with libpng into one grey byte per pixel, for the
// tests that compare patview's glyph sheets with the cells they show.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hanpat::testing {

struct DecodedPng {
  bool ok = false;
  std::string error;  ///< libpng's message when not ok
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> grey;  ///< row after row from the top

  std::uint8_t at(unsigned x, unsigned y) const {
    return grey[static_cast<std::size_t>(y) * width + x];
  }
};

inline DecodedPng decode_png(const void* bytes, std::size_t size) {
  DecodedPng decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes, size) == 0) {
    decoded.error = image.message;
    return decoded;
  }
  image.format = PNG_FORMAT_GRAY;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.grey.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.grey.data(), 0, nullptr) == 0) {
    decoded.error = image.message;
    return decoded;
  }
  decoded.ok = true;
  return decoded;
}

inline DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
  return decode_png(bytes.data(), bytes.size());
}

/// The cells that patview printed as text: for each "cell N" block, its rows
/// of '#' and '.'.
inline std::vector<std::vector<std::string>> drawn_cells(const std::string& text) {
  std::vector<std::vector<std::string>> cells;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind("cell ", 0) == 0) {
      cells.emplace_back();
    } else if (!cells.empty() && !line.empty() &&
               line.find_first_not_of("#.") == std::string::npos) {
      cells.back().push_back(line);
    }
    start = end + 1;
  }
  return cells;
}

/// Empty when `sheet` shows `cells` as patview lays them out: `columns`
/// cells to a line, each dot a square of `dot` pixels, black when set and
/// white when clear, a `rule`-pixel rule of grey `rule_shade` between cells
/// and in the slots past the last cell; otherwise the first difference.
inline std::string compare_sheet(const DecodedPng& sheet,
                                 const std::vector<std::vector<std::string>>& cells,
                                 unsigned columns, unsigned dot, unsigned rule,
                                 std::uint8_t rule_shade) {
  if (!sheet.ok) return "not decoded: " + sheet.error;
  if (cells.empty() || cells[0].empty()) return "no cells to compare";
  const unsigned across = cells.size() < columns ? static_cast<unsigned>(cells.size()) : columns;
  const unsigned lines = static_cast<unsigned>((cells.size() + across - 1) / across);
  const unsigned cell_width = static_cast<unsigned>(cells[0][0].size()) * dot;
  const unsigned cell_height = static_cast<unsigned>(cells[0].size()) * dot;
  const unsigned width = across * cell_width + (across - 1) * rule;
  const unsigned height = lines * cell_height + (lines - 1) * rule;
  if (sheet.width != width || sheet.height != height) {
    return "size " + std::to_string(sheet.width) + "x" + std::to_string(sheet.height) +
           ", not " + std::to_string(width) + "x" + std::to_string(height);
  }
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned column = x / (cell_width + rule);
      const unsigned line = y / (cell_height + rule);
      const unsigned in_x = x % (cell_width + rule);
      const unsigned in_y = y % (cell_height + rule);
      const std::size_t index = static_cast<std::size_t>(line) * across + column;
      std::uint8_t expected = rule_shade;
      if (in_x < cell_width && in_y < cell_height && index < cells.size()) {
        expected = cells[index][in_y / dot][in_x / dot] == '#' ? 0 : 255;
      }
      if (sheet.at(x, y) != expected) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(sheet.at(x, y)) + ", not " + std::to_string(expected);
      }
    }
  }
  return "";
}

}  // namespace hanpat::testing
