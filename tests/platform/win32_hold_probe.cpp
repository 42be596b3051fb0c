// A program for win32_console_break_test.sh: holds the console's Ctrl+C
// and Ctrl+Break through the Win32 layer as the save does, for two seconds,
// saying on standard output when it holds them, when the work they wait
// for is done, and when they are released. With the argument "ignored",
// Ctrl+C is ignored first, as a process started so inherits it.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/system.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "ignored") == 0) SetConsoleCtrlHandler(nullptr, TRUE);
  hanpat::platform::System& host = hanpat::platform::host_system();
  host.hold_signals();
  std::puts("holding");
  (void)std::fflush(stdout);
  Sleep(2000);
  std::puts("whole");
  (void)std::fflush(stdout);
  host.release_signals();
  std::puts("released");
  (void)std::fflush(stdout);
  return 0;
}
