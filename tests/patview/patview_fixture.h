// What the tests of patview on files held in memory share: a pattern file
// made from its four fields and its data, and a run with patview's name in
// front of the arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "patview/patview.h"
#include "support/fake_test.h"

namespace hanpat::patview {

/// A pattern file: the header with the four fields, then `data`.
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

/// A pattern file of `cells` cells of `cell_size` bytes, `dot_width` dots a
/// row, each data byte a different mix of bits, the bits past a row's dots
/// among them.
inline std::vector<std::uint8_t> mixed_cells(unsigned cells, std::uint16_t cell_size,
                                             std::uint8_t dot_width) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(cells) * cell_size);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return pattern_file(static_cast<std::uint16_t>(data.size()), cell_size, dot_width, data);
}

class PatviewTest : public testing::FakeTest {
 protected:
  int run(std::vector<const char*> args) {
    args.insert(args.begin(), "patview");
    return run_patview(static_cast<int>(args.size()), args.data());
  }
};

}  // namespace hanpat::patview
