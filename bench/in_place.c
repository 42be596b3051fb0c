/* Yardstick: the plain in-place write, as hanpat saved before its saves
 * became crash-safe: the new content over the start of the file through one
 * handle, no flush. The cheapest save there is, and the one a crash can
 * leave half written.
 *
 *   in_place FILE */
#include "yardstick.h"

int main(int argc, char** argv) {
  static unsigned char file[kMaxFileSize + 1];
  if (argc != 2) return 2;
  const char* name = argv[1];
  const size_t size = load(name, file, NULL);
  if (is_narrow(file)) return 0;
  const size_t length = narrow(file, size);

  const int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail(name);
  write_all(fd, file, length, name);
  if (close(fd) != 0) fail(name);
  return 0;
}
