// The command line as the user typed it. On Windows the C run-time gives
// main its arguments in the ANSI code page, with a look-alike for each
// character that the code page lacks ("słowo" becomes "slowo", U+2215
// becomes '/'), which may name another file or folder: hanpat.exe takes its
// arguments in UTF-16 (wmain) and converts them here without look-alikes.
#pragma once

#ifdef _WIN32
namespace hanpat::platform {

/// The `count` arguments of wmain in the ANSI code page, in which the
/// services take names.
struct AnsiArguments {
  char** values;  ///< count of them and a null; null when no memory is left
  /// The first argument that the code page cannot spell, which has a '?'
  /// for each character it lacks; 0 when it spells every one.
  int unspelled;
};

/// Converts the arguments; they are kept for the whole run.
AnsiArguments ansi_arguments(int count, const wchar_t* const* wide);

}  // namespace hanpat::platform
#endif
