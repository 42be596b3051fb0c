// The sheet as a PNG file's bytes. png_libpng.cpp encodes it with libpng;
// png_absent.cpp stands in where the build has no PNG library (Windows).
#pragma once

#include <string>

#include "patview/sheet.h"

namespace hanpat::patview {

/// Whether this build can encode PNG at all.
bool png_available();

/// Stores in `png` the whole PNG file of `sheet`, 8-bit grey. Gives false
/// when the encoder fails or the build has none.
bool encode_png(const Sheet& sheet, std::string& png);

}  // namespace hanpat::patview
