/* Yardstick: the leanest crash-safe save. The whole new file is written to a
 * hidden copy beside the original, flushed, renamed over it and the folder
 * flushed, so that a crash at any moment leaves the old file or the new one.
 * It keeps the permission bits (as far as the umask lets a new file have
 * them) and nothing else: no owner, no test for hard links, no put-back.
 *
 *   safe_minimum FILE */
#include "yardstick.h"

int main(int argc, char** argv) {
  static unsigned char file[kMaxFileSize + 1];
  if (argc != 2) return 2;
  const char* name = argv[1];
  struct stat status;
  const size_t size = load(name, file, &status);
  if (is_narrow(file)) return 0;
  narrow(file, size);

  char hidden[kMaxName];
  char folder[kMaxName];
  beside(name, ".new", hidden);
  folder_of(name, folder);
  const int copy = open(hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
  if (copy < 0) fail(hidden);
  write_all(copy, file, size, hidden);
  if (fsync(copy) != 0 || close(copy) != 0) fail(hidden);
  if (rename(hidden, name) != 0) fail(name);
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) fail(folder);
  return 0;
}
