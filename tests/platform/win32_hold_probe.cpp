// A program for win32_console_break_test.sh: holds the console's Ctrl+C
// and Ctrl+Break through the Win32 layer as the save does, saying on
// standard output when it holds them, when the work they wait for is done,
// and when they are released. It holds until the test says on standard
// input that it sent its signal ("sent") or that it sends none ("none").
// After "sent" it also waits until the console event has gone through the
// layer's handler, so that the release never comes before the event, on a
// machine however slow. With the argument "ignored", Ctrl+C is ignored
// first, as a process started so inherits it: then no handler sees the
// event, and the probe goes on once the signal is sent.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace {

/// Long enough for any machine; only a lost event takes it, and the probe
/// then says so and ends with kNoEvent.
constexpr DWORD kEventBound = 120000;
constexpr int kNoEvent = 3;

HANDLE event_seen = nullptr;
HANDLE event_thread = nullptr;

/// Registered after the layer's handler, so called before it: keeps the
/// thread that carries the event, then lets the layer's handler have it.
BOOL WINAPI see_event(DWORD /*event*/) {
  HANDLE thread = nullptr;
  if (event_thread == nullptr &&
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread,
                      SYNCHRONIZE, FALSE, 0)) {
    event_thread = thread;
  }
  SetEvent(event_seen);
  return FALSE;
}

/// Waits until the event has passed every handler: its thread ends when
/// the last of them has returned.
bool event_went_through() {
  if (WaitForSingleObject(event_seen, kEventBound) != WAIT_OBJECT_0) return false;
  return event_thread != nullptr && WaitForSingleObject(event_thread, kEventBound) == WAIT_OBJECT_0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool ignored = argc > 1 && std::strcmp(argv[1], "ignored") == 0;
  if (ignored) SetConsoleCtrlHandler(nullptr, TRUE);
  event_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  hanpat::platform::System& host = hanpat::platform::host_system();
  host.hold_signals();
  SetConsoleCtrlHandler(see_event, TRUE);
  std::puts("holding");
  (void)std::fflush(stdout);
  char word[16] = "";
  if (std::fgets(word, sizeof word, stdin) == nullptr) {
    std::puts("no word from the test");
    return kNoEvent;
  }
  if (std::strncmp(word, "sent", 4) == 0 && !ignored && !event_went_through()) {
    std::puts("no console event");
    (void)std::fflush(stdout);
    return kNoEvent;
  }
  SetConsoleCtrlHandler(see_event, FALSE);
  std::puts("whole");
  (void)std::fflush(stdout);
  host.release_signals();
  std::puts("released");
  (void)std::fflush(stdout);
  return 0;
}
