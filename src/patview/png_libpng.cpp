#include <png.h>

#include "patview/png.h"

namespace hanpat::patview {

bool png_available() { return true; }

bool encode_png(const Sheet& sheet, std::string& png) {
  // libpng's simplified interface: it reports a failure by its result,
  // never by a jump out of this function.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = sheet.width;
  image.height = sheet.height;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, sheet.pixels.data(), 0, nullptr) == 0) {
    return false;
  }
  png.resize(size);
  if (png_image_write_to_memory(&image, png.data(), &size, 0, sheet.pixels.data(), 0, nullptr) ==
      0) {
    return false;
  }
  png.resize(size);
  return true;
}

}  // namespace hanpat::patview
