#include "driver/run_conversion.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "console/console.h"
#include "fileio/error_code.h"
#include "fileio/fileio.h"
#include "pattern/pattern.h"
#include "report/report.h"

namespace hanpat::driver {
namespace {

struct FreeBuffer {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

}  // namespace

int run_conversion(int argc, const char* const* argv) {
  if (argc < 2) {
    console::print_format("Usage: hanpat <file[.pat]>");
    return kStatusUsage;
  }

  std::string name = argv[1];
  fileio::add_default_extension(name, ".pat");

  pattern::PatternImage image{nullptr, 0};
  image.bytes = fileio::load_whole_file(name.c_str(), image.count);
  const std::unique_ptr<std::uint8_t, FreeBuffer> owner(image.bytes);
  if (image.bytes == nullptr) report::report_file_error(name.c_str());

  // Without a whole header there is nothing to test or narrow.
  if (image.count < pattern::kHeaderSize) {
    error_code = ERR_BAD_HEADER;
    report::report_file_error(name.c_str());
  }

  // An already narrow file is only read; a code the load left pending goes
  // unreported, as nothing follows.
  if (pattern::is_narrow(image)) return kStatusDone;

  std::uint16_t kept = pattern::narrow_pattern(image.bytes, image.count);
  fileio::save_whole_file(name, "", image.bytes,
                          static_cast<std::uint16_t>(kept + pattern::kHeaderSize));
  return kStatusDone;
}

}  // namespace hanpat::driver
