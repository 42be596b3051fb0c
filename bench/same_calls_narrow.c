/* Yardstick: hanpat's system calls on a file that is already narrow, which
 * it only reads: the load, whole, and the close, in hanpat's order, from C
 * with nothing around them. bench/compare.sh counts the calls of both and
 * stops when they differ.
 *
 *   same_calls_narrow FILE */
#include "yardstick.h"

int main(int argc, char** argv) {
  struct loaded loaded;
  const char* name = start_and_load(argc, argv, &loaded);
  if (!is_narrow(loaded.file)) off_path(name, "wide");             /* is_narrow */
  close(loaded.fd);                                                /* close_loaded_file */
  return 0;
}
