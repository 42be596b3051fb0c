/* What the three yardsticks share: each converts the one wide pattern file
 * it is given, as hanpat does, and differs from the others only in how it
 * writes the result. They exit 0 when done (or when the file is already
 * narrow) and 1, after one line on standard error, on any failure; a
 * yardstick never puts anything back. */
#ifndef HANPAT_BENCH_YARDSTICK_H
#define HANPAT_BENCH_YARDSTICK_H

#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pattern.h"

/* Room for any name the runner gives, its folder and a hidden name beside it. */
enum { kMaxName = 4200 };

static inline void fail(const char* what) {
  perror(what);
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

#endif
