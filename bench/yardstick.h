/* What the yardsticks share. Each does what hanpat does with the one name
 * it is given, from C with nothing around it: safe_minimum and in_place
 * convert a wide file and differ from hanpat only in how they write the
 * result; the same_calls ones make hanpat's own system calls on one of its
 * paths, in its order (the second half of this file). A conversion exits 0
 * when done (or when the file is already narrow) and 1, after one line on
 * standard error, on any failure; a yardstick never puts anything back. */
#ifndef HANPAT_BENCH_YARDSTICK_H
#define HANPAT_BENCH_YARDSTICK_H

#define _GNU_SOURCE /* statx, syscall */

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "pattern.h"

/* Room for any name the runner gives, its folder and a hidden name beside it. */
enum { kMaxName = 4200 };

static inline void fail(const char* what) {
  perror(what);
  exit(1);
}

/* Stops a yardstick given a file that hanpat would take down another path
 * than the one the yardstick follows: `what` says what the file is. */
static inline void off_path(const char* name, const char* what) {
  fprintf(stderr, "%s: %s, which takes hanpat down another path\n", name, what);
  exit(1);
}

/* Reads the named file whole into `file` (kMaxFileSize + 1 bytes) with one
 * read, as a regular file gives all it holds at once; `status`, unless
 * null, gets its status. Gives its size. */
static inline size_t load(const char* name, unsigned char* file, struct stat* status) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || (status != NULL && fstat(fd, status) != 0)) fail(name);
  const ssize_t got = read(fd, file, kMaxFileSize + 1);
  if (got < 0 || close(fd) != 0) fail(name);
  if (got < kHeaderSize || got > kMaxFileSize) {
    fprintf(stderr, "%s: %zd bytes, no pattern file hanpat converts\n", name, got);
    exit(1);
  }
  return (size_t)got;
}

/* Writes all `size` bytes with one write, as a regular file takes them. */
static inline void write_all(int fd, const unsigned char* data, size_t size, const char* name) {
  if (write(fd, data, size) != (ssize_t)size) fail(name);
}

/* The length of the folder part of `name`, its last '/' included. */
static inline size_t folder_length(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash == NULL ? 0 : (size_t)(slash - name) + 1;
}

/* The folder that holds `name`, "." for a name without one. */
static inline void folder_of(const char* name, char* folder) {
  const size_t length = folder_length(name);
  snprintf(folder, kMaxName, "%.*s", length == 0 ? 1 : (int)length, length == 0 ? "." : name);
}

/* A hidden name beside `name`: ".NAME" and `suffix`, in the same folder. */
static inline void beside(const char* name, const char* suffix, char* hidden) {
  const size_t length = folder_length(name);
  if (snprintf(hidden, kMaxName, "%.*s.%s%s", (int)length, name, name + length, suffix) >= kMaxName) {
    fprintf(stderr, "%s: name too long\n", name);
    exit(1);
  }
}

/* hanpat's own calls, step by step, each named after the step of hanpat
 * that makes it. */

/* The start: a file-size limit or a closed pipe fails a write instead. */
static inline void prepare_process(void) {
  signal(SIGXFSZ, SIG_IGN); /* prepare_process */
  signal(SIGPIPE, SIG_IGN);
}

/* The name, with the default extension added, on the heap: its first
 * allocation, which sets the heap up (getrandom, brk). */
static inline char* take_name(const char* name) {
  char* copy = strdup(name); /* add_default_extension */
  if (copy == NULL) fail(name);
  return copy;
}

/* Opens the file to be loaded, without waiting for a pipe. */
static inline int open_to_load(const char* name) {
  return open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); /* open_read */
}

/* The loaded file: open and locked until the save is done. */
struct loaded {
  int fd;
  ino_t ino;
  uid_t user;
  unsigned char* file;
  size_t size;
};

/* The load: opened without waiting for a pipe, locked, the name checked,
 * read whole. Fails, or exits 1 on a file hanpat does not convert. */
static inline void load_locked(const char* name, struct loaded* loaded) {
  struct stat status;
  struct stat* st = &status;
  loaded->fd = open_to_load(name);
  const int in = loaded->fd;
  if (in < 0 || fstat(in, st) != 0) fail(name);                   /* open_read, and its status */
  if (!S_ISREG(st->st_mode) && fcntl(in, F_SETFL, 0) != 0) fail(name); /* open_read: waits again */
  loaded->user = (uid_t)getauxval(AT_EUID);                       /* status: foreign owner */
  struct statfs fs;
  if (fstatfs(in, &fs) != 0) fail(name);                          /* lock: no CIFS */
  if (flock(in, LOCK_EX) != 0) fail(name);                        /* lock */
  struct stat now_named;
  if (stat(name, &now_named) != 0 || now_named.st_ino != st->st_ino) fail(name); /* identify */
  if (st->st_size < kHeaderSize || st->st_size > kMaxFileSize) exit(1);
  loaded->size = (size_t)st->st_size;
  loaded->ino = st->st_ino;
  loaded->file = malloc(loaded->size);                            /* the image */
  if (loaded->file == NULL) fail(name);
  if (pread(in, loaded->file, loaded->size, 0) != (ssize_t)loaded->size) fail(name); /* read */
}

/* hanpat's start and load of the one name it is given (exits 2 without
 * one): the image in `loaded`. Gives the name as hanpat holds it. */
static inline const char* start_and_load(int argc, char** argv, struct loaded* loaded) {
  if (argc != 2) exit(2);
  prepare_process();
  const char* name = take_name(argv[1]);
  load_locked(name, loaded);
  return name;
}

/* Every signal but those no process can hold, the faults and the stops, as
 * the kernel's own call takes them (one bit per signal from 1): the C
 * library's sigprocmask would leave out 32 and 33. */
static inline uint64_t held_signals(void) {
  static const int kNeverHeld[] = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE,  SIGILL,
                                   SIGTRAP, SIGSYS,  SIGTSTP, SIGTTIN, SIGTTOU};
  uint64_t held = ~UINT64_C(0);
  for (size_t i = 0; i < sizeof kNeverHeld / sizeof kNeverHeld[0]; ++i) {
    held &= ~(UINT64_C(1) << (kNeverHeld[i] - 1));
  }
  return held;
}

/* A save under way: the folder, the file open for writing through it, and
 * the signal mask held meanwhile. */
struct save {
  char folder[kMaxName];
  const char* leaf;
  int dir;
  int target;
  uint64_t saved_mask;
};

/* The save's start, relative to the folder: the folder opened, the name
 * looked at, the file opened for writing, the signals held. */
static inline void begin_save(const char* name, struct save* save) {
  struct stat st;
  folder_of(name, save->folder);
  save->dir = open(save->folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); /* open_real_folder */
  if (save->dir < 0) fail(save->folder);
  save->leaf = name + folder_length(name);
  if (fstatat(save->dir, save->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    fail(name);                                                   /* open_real_folder: a link? */
  }
  save->target = openat(save->dir, save->leaf,
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (save->target < 0) fail(name);                               /* open_write_at */
  const uint64_t held = held_signals();
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &held, &save->saved_mask, sizeof held); /* hold_signals */
}

/* The file the save opened, looked at: owned by the user who runs hanpat,
 * and still the file loaded (its identity the load's). Gives its status in
 * `st`. */
static inline void look_at_target(const char* name, const struct save* save,
                                  const struct loaded* loaded, struct stat* st) {
  /* save_existing: status */
  if (fstat(save->target, st) != 0 || st->st_uid != loaded->user) fail(name);
  if (st->st_ino != loaded->ino) fail(name);
}

/* The folder's status, asked where the file's own leaves a copy possible:
 * its file system's type and its flags. */
static inline void look_at_folder(const struct save* save) {
  struct statfs fs;                                               /* folder_status: file_system_facts */
  if (fstatfs(save->dir, &fs) != 0) fail(save->folder);
  int flags = 0;                                                  /* folder_status: its flags */
  struct statx attributes;
  if (ioctl(save->dir, FS_IOC_GETFLAGS, &flags) != 0 &&
      statx(save->dir, "", AT_EMPTY_PATH, STATX_TYPE, &attributes) != 0) { /* where no flags */
    fail(save->folder);
  }
}

/* The trial of a capability on the file, which a write takes away: a file
 * without one is no failure. */
static inline void trial_capability(const char* name, int target) {
  if (fgetxattr(target, "security.capability", NULL, 0) < 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    fail(name);
  }
}

/* The save's end: the file closed, the signals released, the folder and
 * the loaded file closed. */
static inline void end_save(const char* name, struct save* save, const struct loaded* loaded) {
  if (close(save->target) != 0) fail(name);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &save->saved_mask, NULL,
          sizeof save->saved_mask);                               /* release_signals */
  close(save->dir);
  close(loaded->fd);                                              /* close_loaded_file */
}

#endif
