/* Yardstick: hanpat's system calls on a wide file with more than one name,
 * which it writes in place so that every name keeps the file: the load,
 * the bytes the narrowing rewrites kept (put back if the write fails), the
 * start of the save, the write over the start of the file and its flush, in
 * hanpat's order, from C with nothing around them.
 *
 * It follows hanpat's in-place path by hand, as same_calls follows the
 * replacing one; bench/compare.sh counts the calls of both and stops when
 * they differ.
 *
 *   same_calls_in_place FILE */
#include "yardstick.h"

int main(int argc, char** argv) {
  struct loaded loaded;
  const char* name = start_and_load(argc, argv, &loaded);
  if (is_narrow(loaded.file)) off_path(name, "already narrow");
  const size_t kept = kHeaderSize + (loaded.size - kHeaderSize) / 2;
  unsigned char* original = malloc(kept);                          /* keep_start */
  if (original == NULL) fail(name);
  memcpy(original, loaded.file, kept);
  const size_t length = narrow(loaded.file, loaded.size);

  struct save save;
  begin_save(name, &save);
  const int target = save.target;
  struct stat st;
  look_at_target(name, &save, &loaded, &st);
  if (st.st_nlink < 2) off_path(name, "one name");                 /* choose_path */
  trial_capability(name, target);                                  /* read_privileges */
  if (pwrite(target, loaded.file, length, 0) != (ssize_t)length) fail(name); /* write_all */
  if (fsync(target) != 0) fail(name);                              /* sync */
  end_save(name, &save, &loaded);
  return 0;
}
