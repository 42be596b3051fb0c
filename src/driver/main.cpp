#include "driver/run_conversion.h"
#include "platform/system.h"

#ifdef _WIN32
#include "error/error_code.h"
#include "platform/command_line.h"
#include "report/report.h"

// The arguments as typed, in UTF-16 (the program is linked with -municode):
// a name that the ANSI code page cannot spell is refused, never taken for
// its look-alike.
int wmain(int argc, wchar_t** argv) {
  hanpat::platform::prepare_process();
  const hanpat::platform::AnsiArguments arguments = hanpat::platform::ansi_arguments(argc, argv);
  if (arguments.values == nullptr) {
    hanpat::error_code = hanpat::ERR_NO_MEMORY;
    hanpat::report::report_file_error("");
  }
  return hanpat::driver::run_conversion(argc, arguments.values, arguments.unspelled != 1);
}
#else
int main(int argc, char** argv) {
  hanpat::platform::prepare_process();
  return hanpat::driver::run_conversion(argc, argv);
}
#endif
