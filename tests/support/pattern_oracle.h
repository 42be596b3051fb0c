// Pattern files for tests, and what a conversion leaves of them: the one
// account of the narrowing outside the code under test, shared by the unit
// tests, the tests of the built command and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hanpat::testing {

/// A wide pattern file of `size` bytes: dot_width 16, cell_size 32, the
/// other header bytes 0xA0 + offset and each data byte its offset's low
/// byte.
inline std::vector<std::uint8_t> wide_pattern(std::size_t size) {
  std::vector<std::uint8_t> file(size);
  for (std::size_t i = 0; i < size; ++i) {
    file[i] = i < 32 ? static_cast<std::uint8_t>(0xA0 + i) : static_cast<std::uint8_t>(i);
  }
  if (size >= 32) {
    file[4] = 0x34, file[5] = 0x12;   // total_size, stale
    file[10] = 0x78, file[11] = 0x56; // data_size, stale
    file[12] = 32, file[13] = 0;      // cell_size
    file[18] = 16;                    // dot_width
  }
  return file;
}

/// A pattern file: the header with the four fields (total_size being
/// 32 + data_size), then `data`.
inline std::vector<std::uint8_t> pattern_file(std::uint16_t data_size, std::uint16_t cell_size,
                                              std::uint8_t dot_width,
                                              const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> file(32 + data.size(), 0);
  file[4] = static_cast<std::uint8_t>((32 + data_size) & 0xFF);
  file[5] = static_cast<std::uint8_t>((32 + data_size) >> 8);
  file[10] = static_cast<std::uint8_t>(data_size & 0xFF);
  file[11] = static_cast<std::uint8_t>(data_size >> 8);
  file[12] = static_cast<std::uint8_t>(cell_size & 0xFF);
  file[13] = static_cast<std::uint8_t>(cell_size >> 8);
  file[18] = dot_width;
  for (std::size_t i = 0; i < data.size(); ++i) file[32 + i] = data[i];
  return file;
}

/// What a conversion leaves on disk of a wide file of 32 bytes or more: the
/// header's four fields set, every other data byte kept over the start, the
/// old bytes behind them.
inline std::vector<std::uint8_t> narrowed(std::vector<std::uint8_t> file) {
  const std::size_t kept = (file.size() - 32) / 2;
  for (std::size_t i = 0; i < kept; ++i) file[32 + i] = file[32 + 2 * i];
  const std::size_t total = kept + 32;
  const unsigned cell = (file[12] | (file[13] << 8)) >> 1;
  file[4] = static_cast<std::uint8_t>(total & 0xFF);
  file[5] = static_cast<std::uint8_t>(total >> 8);
  file[10] = static_cast<std::uint8_t>(kept & 0xFF);
  file[11] = static_cast<std::uint8_t>(kept >> 8);
  file[12] = static_cast<std::uint8_t>(cell & 0xFF);
  file[13] = static_cast<std::uint8_t>(cell >> 8);
  file[18] = 8;
  return file;
}

/// The cells of a pattern file of 32 bytes or more as rows of '#' (a set
/// dot) and '.': the glyph data is data_size bytes from offset 32, or what
/// the file holds of them; a cell is cell_size bytes of rows of dot_width
/// dots, each row in whole bytes, the most significant bit leftmost; only
/// whole cells and whole rows count.
inline std::vector<std::vector<std::string>> file_cells(const std::vector<std::uint8_t>& file) {
  const std::size_t data_size = file[10] | (file[11] << 8);
  const std::size_t cell_size = file[12] | (file[13] << 8);
  const std::size_t dot_width = file[18];
  const std::size_t row_bytes = (dot_width + 7) / 8;
  const std::size_t data = data_size < file.size() - 32 ? data_size : file.size() - 32;
  std::vector<std::vector<std::string>> cells(data / cell_size);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    for (std::size_t r = 0; r < cell_size / row_bytes; ++r) {
      const std::size_t row = 32 + c * cell_size + r * row_bytes;
      std::string dots;
      for (std::size_t x = 0; x < dot_width; ++x) {
        dots += (file[row + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
      }
      cells[c].push_back(dots);
    }
  }
  return cells;
}

}  // namespace hanpat::testing
