// What the tests of patview on files held in memory share: pattern files
// of mixed cells, and a run with patview's name in front of the arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "patview/patview.h"
#include "support/fake_test.h"
#include "support/pattern_oracle.h"

namespace hanpat::patview {

using testing::pattern_file;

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
