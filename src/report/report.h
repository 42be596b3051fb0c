// The one place where a failure becomes visible: a Japanese message in
// Shift-JIS on standard error (in UTF-8 when standard error is a terminal
// that shows UTF-8), then the end of the program with status 1.
#pragma once

#include <cstdint>

namespace hanpat::report {

/// A code and its message, a format that takes the file name (or, for the
/// default entry, the code itself): in Shift-JIS, and the same text in
/// UTF-8 for a terminal that shows UTF-8.
struct ErrorMessageEntry {
  std::uint8_t code;
  const char* message;
  const char* utf8;
};

/// The messages in the order they are searched; the last, with code 0, is
/// the default and ends the search.
extern const ErrorMessageEntry kErrorMessages[7];

/// Returns at once when no code is pending. Otherwise prints the message
/// for error_code with `name` on standard error and ends the program with
/// status 1. The message is in UTF-8 when standard error is a terminal that
/// shows UTF-8, else in Shift-JIS; the name's bytes go out as they are.
void report_file_error(const char* name);

/// Ends the program with `status`.
[[noreturn]] void exit_program(int status);

}  // namespace hanpat::report
