// Converts 1,000 pattern files with hanpat's save (a new copy beside the
// file, flushed and renamed over it) and 1,000 with a plain write in place,
// and prints the cost per file of each. A benchmark, not a test.
//
//   hanpat_bench_save [FOLDER [FILES]]    (defaults: a new folder under /tmp, 1000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileio/fileio.h"
#include "pattern/pattern.h"
#include "platform/system.h"

namespace {

using hanpat::platform::system;

// Builds a wide pattern of 160 bytes: a 32-byte header and four cells of 32 bytes. Header bytes
// other than the cell size and dot width hold the 0x5A fill too.
std::vector<std::uint8_t> wide_sample() {
  std::vector<std::uint8_t> file(32 + 4 * 32, 0x5A);
  hanpat::pattern::write_word(file.data(), hanpat::pattern::kCellSizeOffset, 32);
  file[hanpat::pattern::kDotWidthOffset] = 16;
  return file;
}

// Creates each file or cuts it back to `bytes`, outside the timed part. A short write ends the
// run.
void lay_out(const std::vector<std::string>& names, const std::vector<std::uint8_t>& bytes) {
  for (const std::string& name : names) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::exit(1);
    std::fclose(f);
  }
}

/// The save as it was before files were replaced: open, write, close.
bool write_in_place(const char* name, const std::uint8_t* data, std::uint16_t length) {
  auto opened = system().open_write(name);
  if (!opened.ok()) return false;
  const auto handle = static_cast<hanpat::platform::Handle>(opened.value);
  auto written = system().write(handle, data, length);
  // The close comes first in the chain, so the handle is released even when the write failed. A
  // write of fewer than `length` bytes counts as a failure.
  return system().close(handle).ok() && written.ok() && written.value == length;
}

// Gives the mean wall time of `save` over the names. One failed save ends the run, so the mean
// covers completed saves only.
template <typename Save>
double microseconds_per_file(const std::vector<std::string>& names, const std::vector<std::uint8_t>& narrowed,
                             std::uint16_t length, Save save) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : names) {
    if (!save(name.c_str(), narrowed.data(), length)) {
      std::fprintf(stderr, "save failed: %s\n", name.c_str());
      std::exit(1);
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / static_cast<double>(names.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "";
  if (folder.empty()) {
    // mkdtemp fills in the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/hanpat-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    folder = pattern;
  }
  const int files = argc > 2 ? std::atoi(argv[2]) : 1000;

  std::vector<std::uint8_t> wide = wide_sample();
  std::vector<std::uint8_t> narrowed = wide;
  const auto kept = hanpat::pattern::narrow_pattern(narrowed.data(), static_cast<std::uint16_t>(wide.size()));
  // `kept` leaves out the header, so it is added back. `narrowed` itself stays 160 bytes long, and
  // only its first `length` bytes are the result.
  const auto length = static_cast<std::uint16_t>(kept + hanpat::pattern::kHeaderSize);

  std::vector<std::string> names;
  // In a folder given by the caller, files with these names are overwritten and finally deleted.
  for (int i = 0; i < files; ++i) names.push_back(folder + "/f" + std::to_string(i) + ".pat");

  lay_out(names, wide);
  const double safe = microseconds_per_file(
      names, narrowed, length, [&](const char* name, const std::uint8_t* data, std::uint16_t count) {
        return hanpat::fileio::write_whole_file(name, data, count, narrowed.size()) == count;
      });
  // The first round left narrowed files, so the wide ones are laid out again to give both saves
  // the same start.
  lay_out(names, wide);
  const double in_place = microseconds_per_file(names, narrowed, length, write_in_place);

  // rmdir removes only an empty folder, so the files go first.
  for (const std::string& name : names) unlink(name.c_str());
  if (argc <= 1) rmdir(folder.c_str());
  std::printf("files: %d in %s\n", files, folder.c_str());
  std::printf("save beside and rename: %9.1f us per file\n", safe);
  std::printf("plain write in place:   %9.1f us per file\n", in_place);
  // Above 1, the save through a copy is the slower one.
  std::printf("ratio:                  %9.1f\n", safe / in_place);
  return 0;
}
