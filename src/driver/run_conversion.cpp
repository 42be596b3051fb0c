#include "driver/run_conversion.h"

#include "console/console.h"
#include "error/error_code.h"
#include "fileio/fileio.h"
#include "pattern/pattern.h"
#include "report/report.h"

namespace hanpat::driver {

int run_conversion(int argc, const char* const* argv, bool spelled) {
  if (argc < 2) {
    console::print_format("Usage: hanpat <file[.pat]>");
    return kStatusUsage;
  }

  const fileio::OwnedName name = fileio::add_default_extension(argv[1], ".pat");
  if (name == nullptr) {
    error_code = ERR_NO_MEMORY;
    report::report_file_error(argv[1]);
  }
  // Any file that the name could reach is another one than typed.
  if (!spelled) {
    error_code = ERR_NOT_FOUND;
    report::report_file_error(name.get());
  }

  pattern::PatternImage image{nullptr, 0};
  // The file stays open and locked until the save is done: another run on
  // it waits, then finds it narrow.
  fileio::LoadedFile loaded;
  image.bytes = fileio::load_whole_file(name.get(), image.count, loaded);
  const fileio::OwnedBytes owner(image.bytes);
  if (image.bytes == nullptr) report::report_file_error(name.get());

  // Without a whole header there is nothing to test or narrow.
  if (image.count < pattern::kHeaderSize) {
    fileio::close_loaded_file(loaded);
    error_code = ERR_BAD_HEADER;
    report::report_file_error(name.get());
  }

  // An already narrow file is only read; a code left pending goes
  // unreported, as nothing follows.
  if (pattern::is_narrow(image)) {
    fileio::close_loaded_file(loaded);
    return kStatusDone;
  }

  // What the narrowing rewrites, as the file holds it: a write in place
  // that fails puts it back.
  fileio::keep_start(loaded, image.bytes, pattern::narrowed_length(image.count));
  const std::uint16_t data_size = pattern::narrow_pattern(image.bytes, image.count);
  // The whole image goes along: behind the narrowed content it still holds
  // the file's old bytes, which the file keeps.
  fileio::save_whole_file(name.get(), "", image.bytes,
                          static_cast<std::uint16_t>(data_size + pattern::kHeaderSize), image.count,
                          loaded);
  return kStatusDone;
}

}  // namespace hanpat::driver
