/* Yardstick: hanpat's system calls on a wide file with one link, in
 * hanpat's order, from C with nothing around them. Timed beside hanpat it
 * shows what hanpat costs over its calls; beside the other yardsticks, what
 * its calls cost over the leanest crash-safe save and over the plain write.
 *
 * The list follows hanpat's save by hand: one call a line, each named after
 * the step of hanpat that makes it. When the save changes, update it:
 * run `strace -f hanpat F.pat` on a fresh wide file and write the calls
 * after the start-up here in the same order; bench/compare.sh prints the
 * counts of both side by side, which must then agree.
 *
 *   same_calls FILE */
#include "yardstick.h"

#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* name = argv[1];
  struct stat st;

  /* The start: a file-size limit or a closed pipe fails a write instead. */
  signal(SIGXFSZ, SIG_IGN);                                        /* prepare_process */
  signal(SIGPIPE, SIG_IGN);

  /* The load: opened without waiting for a pipe, locked, the name checked. */
  const int in = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);  /* open_read */
  if (in < 0 || fstat(in, &st) != 0) fail(name);                   /* open_read: no folder */
  if (fcntl(in, F_SETFL, 0) != 0) fail(name);                      /* open_read: waits again */
  if (fstat(in, &st) != 0) fail(name);                             /* status */
  const uid_t user = geteuid();                                    /* status: foreign owner */
  struct statfs fs;
  if (fstatfs(in, &fs) != 0) fail(name);                           /* lock: no CIFS */
  if (flock(in, LOCK_EX) != 0) fail(name);                         /* lock */
  struct stat now_named;
  if (stat(name, &now_named) != 0 || now_named.st_ino != st.st_ino) fail(name);  /* identify */
  if (st.st_size < kHeaderSize || st.st_size > kMaxFileSize) return 1;
  unsigned char* file = malloc((size_t)st.st_size);                /* the image */
  if (file == NULL) fail(name);
  const size_t size = (size_t)st.st_size;
  if (pread(in, file, size, 0) != (ssize_t)size) fail(name);       /* read */
  if (is_narrow(file)) return 0;
  narrow(file, size);

  /* The save, relative to the folder. */
  if (lstat(name, &st) != 0) fail(name);                           /* real_name */
  char folder[kMaxName];
  folder_of(name, folder);
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);  /* open_folder */
  int flags = 0;
  if (dir < 0 || ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0) fail(folder);
  const char* leaf = strrchr(name, '/') != NULL ? strrchr(name, '/') + 1 : name;
  const int target = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (target < 0) fail(name);                                      /* open_write_at */
  sigset_t held, saved;
  sigemptyset(&held);
  sigaddset(&held, SIGINT);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigprocmask(SIG_BLOCK, &held, &saved);                           /* hold_signals */
  if (fstat(target, &st) != 0 || st.st_uid != user) fail(name);    /* status */
  char hidden[kMaxName];
  snprintf(hidden, sizeof hidden, ".%s.hanpat-%lx", leaf, (unsigned long)getpid());  /* unique_number */
  const int copy = openat(dir, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copy < 0) fail(hidden);                                      /* create_at */
  if (fstat(target, &st) != 0) fail(name);                         /* copy_attributes */
  if (fchown(copy, st.st_uid, st.st_gid) != 0) fail(hidden);
  if (fchmod(copy, st.st_mode & 07777) != 0) fail(hidden);
  char names[256];
  if (flistxattr(target, names, sizeof names) < 0 || flistxattr(copy, names, sizeof names) < 0) {
    fail(hidden);
  }
  int from_flags = 0, to_flags = 0;
  ioctl(target, FS_IOC_GETFLAGS, &from_flags);
  ioctl(copy, FS_IOC_GETFLAGS, &to_flags);
  if (pwrite(copy, file, size, 0) != (ssize_t)size) fail(hidden);  /* write */
  if (fsync(copy) != 0) fail(hidden);                              /* sync */
  if (close(copy) != 0) fail(hidden);
  if (renameat(dir, hidden, dir, leaf) != 0) fail(name);           /* rename_at */
  if (fsync(dir) != 0) fail(folder);                               /* sync of the folder */
  if (close(target) != 0) fail(name);
  sigprocmask(SIG_SETMASK, &saved, NULL);                          /* release_signals */
  close(dir);
  close(in);                                                       /* close_loaded_file */
  return 0;
}
