// patview: prints a pattern file's header fields and draws its glyph cells
// in the terminal as rows of dots, '#' for a set dot and '.' for a clear one,
// or draws the cells as one picture, a PNG glyph sheet, or writes them as
// the glyphs of a BDF bitmap font.
#pragma once

namespace hanpat::patview {

/// Exit statuses.
inline constexpr int kStatusShown = 0;   ///< the header and the chosen cells were printed, or drawn
inline constexpr int kStatusFailed = 1;  ///< one line on standard error says why
inline constexpr int kStatusUsage = 2;   ///< no file name, too many arguments, or --png unavailable

/// Runs `patview FILE [FIRST [COUNT]]`: the header's fields, then COUNT
/// cells from cell FIRST (default: every cell from FIRST on; FIRST defaults
/// to 0), on standard output. FILE gets ".pat" when it holds no '.', as
/// hanpat's argument does. `patview --png OUT.png FILE [FIRST [COUNT]]`
/// draws the same cells as a glyph sheet into the PNG file OUT.png instead,
/// replacing it, and prints nothing; `patview --bdf OUT.bdf ...` writes
/// them so as the BDF font OUT.bdf. Gives the exit status.
int run_patview(int argc, const char* const* argv);

}  // namespace hanpat::patview
