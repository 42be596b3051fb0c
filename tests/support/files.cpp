// The file helpers of process.h that need nothing of the host system.
#include <fstream>
#include <sstream>

#include "support/process.h"

namespace hanpat::testing {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Taken whole from the stream's buffer: a character at a time, a
  // sanitized build spends more on reading a large file than on the run.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::string s = read_text(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace hanpat::testing
