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
#define _GNU_SOURCE /* statx, renameat2, syscall */
#include "yardstick.h"

#include <errno.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

/* Every signal but those no process can hold, the faults and the stops, as
 * the kernel's own call takes them (one bit per signal from 1): the C
 * library's sigprocmask would leave out 32 and 33. */
static uint64_t held_signals(void) {
  static const int kNeverHeld[] = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,
                                   SIGTRAP, SIGSYS,  SIGTSTP, SIGTTIN, SIGTTOU};
  uint64_t held = ~UINT64_C(0);
  for (size_t i = 0; i < sizeof kNeverHeld / sizeof kNeverHeld[0]; ++i) {
    held &= ~(UINT64_C(1) << (kNeverHeld[i] - 1));
  }
  return held;
}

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
  if (dir < 0) fail(folder);
  struct statx attributes;                                         /* open_folder: its flags */
  if (statx(dir, "", AT_EMPTY_PATH, STATX_TYPE, &attributes) != 0) fail(folder);
  int flags = 0;
  if ((attributes.stx_attributes_mask & STATX_ATTR_APPEND) == 0 &&
      ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0) {                  /* open_folder: no statx flags */
    fail(folder);
  }
  const char* leaf = strrchr(name, '/') != NULL ? strrchr(name, '/') + 1 : name;
  const int target = openat(dir, leaf, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (target < 0) fail(name);                                      /* open_write_at */
  const uint64_t held = held_signals();
  uint64_t saved = 0;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &held, &saved, sizeof held);  /* hold_signals */
  if (fstat(target, &st) != 0 || st.st_uid != user) fail(name);    /* save_existing: status */
  struct stat loaded;
  if (fstat(in, &loaded) != 0 || loaded.st_ino != st.st_ino) fail(name);  /* the loaded file now */
  if (fstatfs(dir, &fs) != 0) fail(folder);                        /* listed_name: folds_case */
  if (ioctl(dir, FS_IOC_GETFLAGS, &flags) != 0) fail(folder);      /* folds_case: ext4's folders */
  char hidden[kMaxName];
  snprintf(hidden, sizeof hidden, ".%s.hanpat-%lx", leaf, (unsigned long)getpid());  /* unique_number */
  const int copy = openat(dir, hidden, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copy < 0) fail(hidden);                                      /* create_at */
  struct stat made;
  if (fstat(copy, &made) != 0) fail(hidden);                       /* the copy's identity */
  struct fsxattr from_fields, to_fields;                           /* prepare_copy: the project */
  ioctl(target, FS_IOC_FSGETXATTR, &from_fields);
  ioctl(copy, FS_IOC_FSGETXATTR, &to_fields);
  int from_flags = 0, to_flags = 0;                                /* prepare_copy: empty-only flags */
  ioctl(target, FS_IOC_GETFLAGS, &from_flags);
  ioctl(copy, FS_IOC_GETFLAGS, &to_flags);
  ioctl(target, FS_IOC_FSGETXATTR, &from_fields);                  /* prepare_copy: empty-only fields */
  ioctl(copy, FS_IOC_FSGETXATTR, &to_fields);
  if (fgetxattr(target, "security.capability", NULL, 0) < 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    fail(name);                                                    /* prepare_copy: a capability */
  }
  if (pwrite(copy, file, size, 0) != (ssize_t)size) fail(hidden);  /* write */
  if (fstat(target, &st) != 0) fail(name);                         /* copy_attributes */
  if (fchown(copy, st.st_uid, st.st_gid) != 0) fail(hidden);
  if (fchmod(copy, st.st_mode & 07777) != 0) fail(hidden);
  if (flistxattr(target, NULL, 0) < 0 || flistxattr(copy, NULL, 0) < 0) {
    fail(hidden);                                                  /* copy_extended_attributes */
  }
  ioctl(target, FS_IOC_GETFLAGS, &from_flags);                     /* copy_inode_flags */
  ioctl(copy, FS_IOC_GETFLAGS, &to_flags);
  ioctl(target, FS_IOC_FSGETXATTR, &from_fields);                  /* copy_file_fields */
  ioctl(copy, FS_IOC_FSGETXATTR, &to_fields);
  if (fstat(copy, &made) != 0 || made.st_mode != st.st_mode) fail(hidden);  /* read back */
  if (flistxattr(target, NULL, 0) < 0 || flistxattr(copy, NULL, 0) < 0) {
    fail(hidden);                                                  /* read back: same_attributes */
  }
  if (fsync(copy) != 0) fail(hidden);                              /* sync */
  if (close(copy) != 0) fail(hidden);
  if (fstat(in, &loaded) != 0) fail(name);                         /* switch_in: the loaded file */
  if (renameat2(dir, hidden, dir, leaf, RENAME_EXCHANGE) != 0) fail(name);  /* exchange_at */
  struct stat old;                                                 /* status_at: what came out */
  if (fstatat(dir, hidden, &old, AT_SYMLINK_NOFOLLOW) != 0 || old.st_ino != loaded.st_ino ||
      old.st_nlink != 1) {
    fail(name);
  }
  if (unlinkat(dir, hidden, 0) != 0) fail(hidden);                 /* remove_at */
  if (fsync(dir) != 0) fail(folder);                               /* sync of the folder */
  if (close(target) != 0) fail(name);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &saved, NULL, sizeof saved);  /* release_signals */
  close(dir);
  close(in);                                                       /* close_loaded_file */
  return 0;
}
