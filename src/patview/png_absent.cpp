/*
 * Reports that no encoder exists, so run_patview refuses --png before reading FILE.
 */
#include "patview/png.h"

namespace hanpat::patview {

bool png_available() { return false; }

bool encode_png(const Sheet&, std::string&) { return false; }

}  // namespace hanpat::patview
