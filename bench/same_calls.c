/* Yardstick: hanpat's system calls on a wide file with one link, in
 * hanpat's order, from C with nothing around them. Timed beside hanpat it
 * shows what hanpat costs over its calls; beside the other yardsticks, what
 * its calls cost over the leanest crash-safe save and over the plain write.
 *
 * hanpat's save is being reshaped, so this list follows it by hand: one call
 * a line, each named after the step of hanpat that makes it. To update it,
 * run `strace -f hanpat F.pat` on a fresh wide file and write the calls
 * after the start-up here in the same order; bench/compare.sh prints the
 * counts of both side by side, which must then agree.
 *
 *   same_calls FILE */
#include "yardstick.h"

#include <time.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* name = argv[1];
  struct stat st;

  /* The load. */
  const int in = open(name, O_RDONLY | O_CLOEXEC);                 /* open_read */
  if (in < 0 || fstat(in, &st) != 0) fail(name);                   /* open_read: no folder */
  if (fstat(in, &st) != 0) fail(name);                             /* length */
  if (st.st_size < kHeaderSize || st.st_size > kMaxFileSize) return 1;
  unsigned char* file = malloc((size_t)st.st_size);                /* the image */
  if (file == NULL) fail(name);
  const size_t size = (size_t)st.st_size;
  if (read(in, file, size) != (ssize_t)size || close(in) != 0) fail(name);  /* read_and_close */
  if (is_narrow(file)) return 0;
  narrow(file, size);

  /* The save. */
  const int target = open(name, O_WRONLY | O_CLOEXEC);             /* open_target */
  if (target < 0 || fstat(target, &st) != 0) fail(name);           /* status */
  if (lstat(name, &st) != 0) fail(name);                           /* real_name */
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);                             /* unique_number, no call */
  char suffix[32];
  snprintf(suffix, sizeof suffix, ".hanpat-%lx", (unsigned long)now.tv_nsec);
  char hidden[kMaxName];
  beside(name, suffix, hidden);
  const int copy = open(hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);  /* create_beside */
  if (copy < 0) fail(hidden);
  if (fchown(copy, st.st_uid, st.st_gid) != 0) fail(hidden);       /* copy_owner_and_mode */
  if (fchmod(copy, st.st_mode & 07777) != 0) fail(hidden);
  if (close(target) != 0) fail(name);
  write_all(copy, file, size, hidden);                             /* write_all */
  if (fsync(copy) != 0) fail(hidden);                              /* sync */
  if (close(copy) != 0) fail(hidden);
  if (rename(hidden, name) != 0) fail(name);                       /* rename */
  char folder[kMaxName];
  folder_of(name, folder);
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);  /* sync_folder_of */
  if (dir < 0 || fsync(dir) != 0) fail(folder);
  close(dir);
  return 0;
}
