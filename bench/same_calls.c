/* Yardstick: hanpat's system calls on a wide file with one link, its
 * replacing path, in hanpat's order, from C with nothing around them. Timed
 * beside hanpat it shows what hanpat costs over its calls; beside the other
 * yardsticks, what its calls cost over the leanest crash-safe save and over
 * the plain write.
 *
 * The list follows hanpat's save by hand: one call a line, each named after
 * the step of hanpat that makes it. When the save changes, update it:
 * run `strace -f hanpat F.pat` on a fresh wide file and write the calls
 * after the start-up here in the same order; bench/compare.sh counts the
 * calls of both and stops when they differ.
 *
 *   same_calls FILE */
#include "yardstick.h"

int main(int argc, char** argv) {
  struct loaded loaded;
  const char* name = start_and_load(argc, argv, &loaded);
  if (is_narrow(loaded.file)) return 0;
  narrow(loaded.file, loaded.size);

  struct save save;
  begin_save(name, &save);
  const int dir = save.dir;
  const int target = save.target;
  struct stat st;
  look_at_target(name, &save, &loaded, &st);
  look_at_folder(&save);                                           /* choose_path */
  struct timespec now;                                             /* unique_number */
  clock_gettime(CLOCK_REALTIME, &now);
  char hidden[kMaxName];
  snprintf(hidden, sizeof hidden, ".%s.hanpat-%lx", save.leaf,
           (unsigned long)now.tv_sec * 1000000000ul + (unsigned long)now.tv_nsec);
  const int copy = openat(dir, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copy < 0) fail(hidden);                                      /* create_at */
  struct stat made;
  if (fstat(copy, &made) != 0) fail(hidden);                       /* the copy's identity */
  int from_flags = 0, to_flags = 0;                                /* prepare_copy: read_carried */
  ioctl(target, FS_IOC_GETFLAGS, &from_flags);
  ioctl(copy, FS_IOC_GETFLAGS, &to_flags);
  struct fsxattr from_fields, to_fields;
  ioctl(target, FS_IOC_FSGETXATTR, &from_fields);
  ioctl(copy, FS_IOC_FSGETXATTR, &to_fields);
  const ssize_t attributes = flistxattr(target, NULL, 0);          /* prepare_copy: a capability? */
  if (attributes < 0) fail(name);
  if (pwrite(copy, loaded.file, loaded.size, 0) != (ssize_t)loaded.size) fail(hidden); /* write */
  if (fchown(copy, st.st_uid, st.st_gid) != 0) fail(hidden);       /* copy_attributes: the look's */
  if (fchmod(copy, st.st_mode & 07777) != 0) fail(hidden);
  if ((attributes > 0 && flistxattr(target, NULL, 0) < 0) || flistxattr(copy, NULL, 0) < 0) {
    fail(hidden);                                                  /* copy_extended_attributes */
  }
  if (fstat(copy, &made) != 0 || made.st_mode != st.st_mode) fail(hidden);  /* read back */
  if (fsync(copy) != 0) fail(hidden);                              /* sync */
  if (close(copy) != 0) fail(hidden);
  char aside[kMaxName];
  snprintf(aside, sizeof aside, ".%s.hanpat-other-%lx", save.leaf,
           (unsigned long)made.st_ino);                            /* move_aside: unique_number */
  if (renameat2(dir, hidden, dir, aside, RENAME_NOREPLACE) != 0) {
    fail(hidden);                                                  /* move_aside: rename_to_free_at */
  }
  memcpy(hidden, aside, sizeof aside);
  if (renameat2(dir, hidden, dir, save.leaf, RENAME_EXCHANGE) != 0) fail(name); /* exchange_at */
  struct stat old;                                                 /* status_at: what came out */
  if (fstatat(dir, hidden, &old, AT_SYMLINK_NOFOLLOW) != 0 || old.st_ino != loaded.ino ||
      old.st_nlink != 1) {
    fail(name);
  }
  if (unlinkat(dir, hidden, 0) != 0) fail(hidden);                 /* remove_at */
  if (fsync(dir) != 0) fail(save.folder);                          /* sync of the folder */
  end_save(name, &save, &loaded);
  return 0;
}
