// Writes the bundled sample: a small pattern file of four 16 x 16 glyphs,
// 16 dots wide, drawn below as rows of '#'. The left eight dots of each row
// hold the glyph's narrow form, which is what a conversion keeps.
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

constexpr int kRows = 16;

const char* const kGlyphs[][kRows] = {
    {"................", ".##..##.........", ".##..##.........", ".##..##.........",
     ".##..##.........", ".######.........", ".######.........", ".##..##.........",
     ".##..##.........", ".##..##.........", ".##..##.........", "................",
     "................", "................", "................", "................"},
    {"................", "...####.........", "..##..##........", ".##....##.......",
     ".##....##.......", ".########.......", ".##....##.......", ".##....##.......",
     ".##....##.......", "................", "................", "................",
     "................", "................", "................", "................"},
    {"................", ".##....#........", ".###...#........", ".#.##..#........",
     ".#..##.#........", ".#...###........", ".#....##........", ".#.....#........",
     "................", "................", "................", "................",
     "................", "................", "................", "................"},
    {"################", "#..............#", "#.##........##.#", "#.##........##.#",
     "#..............#", "#......##......#", "#..............#", "#.#..........#.#",
     "#..##......##..#", "#....######....#", "#..............#", "################",
     "................", "................", "................", "................"},
};

void put_word(std::vector<std::uint8_t>& file, std::size_t offset, unsigned value) {
  file[offset] = static_cast<std::uint8_t>(value & 0xFF);
  file[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample OUTPUT\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> file(32, 0);
  for (const auto& glyph : kGlyphs) {
    for (const char* row : glyph) {
      unsigned bits = 0;
      for (int dot = 0; dot < 16; ++dot) bits = (bits << 1) | (row[dot] == '#' ? 1u : 0u);
      file.push_back(static_cast<std::uint8_t>(bits >> 8));  // left eight dots first
      file.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    }
  }
  file[0] = 'P', file[1] = 'A', file[2] = 'T', file[3] = 0x1A;
  put_word(file, 4, static_cast<unsigned>(file.size()));        // total_size
  put_word(file, 10, static_cast<unsigned>(file.size() - 32));  // data_size
  put_word(file, 12, 32);                                        // cell_size: 16 rows of 2 bytes
  file[18] = 16;                                                 // dot_width
  file[19] = 16;                                                 // rows per glyph (kept as it is)

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
