// The main routine: the command line, then load, test, narrowing and save.
#pragma once

namespace hanpat::driver {

/// Exit statuses of the paths on which run_conversion returns. Every
/// reported failure ends the program with status 1 inside the reporter.
inline constexpr int kStatusDone = 0;   ///< converted, or found already narrow
inline constexpr int kStatusUsage = 2;  ///< no file name: the usage line

/// Converts the file named by argv[1] from 16-dot to 8-dot rows in place.
/// A name that is not `spelled` as typed (on Windows, one with characters
/// that the ANSI code page lacks, each a '?') is reported as not found, and
/// no file is touched.
int run_conversion(int argc, const char* const* argv, bool spelled = true);

}  // namespace hanpat::driver
