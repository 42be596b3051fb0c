// A small program of the console library for the terminal test: it draws
// with the screen operations on the real terminal and waits for a line on
// standard input between its steps, so that the test can look at the
// screen in between. With the argument "say", it also says "drawn" on
// standard error once the first drawing is written, for a test that waits
// for it there.
#include <cstdio>
#include <cstring>

#include "console/console.h"

using namespace hanpat::console;

int main(int argc, char** argv) {
  const bool say = argc > 1 && std::strcmp(argv[1], "say") == 0;
  // Step 1: the cursor hidden, two coloured words placed, cursor left at (10, 5).
  print_format("\x0c");  // form feed: the PC-9801 clear-screen code, harmless here
  cursor_off();
  move_to(2, 1);
  set_colour(2);  // red
  print_format("RED");
  move_to(4, 3);
  set_colour(0x0C);  // green, reverse video
  print_format("GREEN");
  set_colour(1);  // blue
  move_to(0, 6);
  print_format("B%s", "LUE");
  set_colour(7);
  move_to(10, 5);
  if (say) {
    (void)std::fputs("drawn\n", stderr);
    (void)std::fflush(stderr);
  }
  (void)std::getchar();  // a line or the end of input: either lets the demo go on

  // Step 2: the cursor shown again, at (3, 8).
  cursor_on();
  move_to(3, 8);
  (void)std::getchar();
  return 0;
}
