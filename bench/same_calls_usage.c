/* Yardstick: hanpat's system calls when it is given no name: the usage line,
 * in one write to standard output, from C with nothing around it.
 * bench/compare.sh counts the calls of both and stops when they differ.
 *
 *   same_calls_usage */
#include "yardstick.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc != 1) return 3;
  prepare_process();
  static const char kUsage[] = "Usage: hanpat <file[.pat]>";
  if (write(STDOUT_FILENO, kUsage, sizeof kUsage - 1) < 0) return 1; /* print_format */
  return 2;
}
