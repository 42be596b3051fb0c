// Pattern files for tests, and what a conversion leaves of them: the one
// account of the narrowing outside the code under test, shared by the unit
// tests, the tests of the built command and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace hanpat::testing
