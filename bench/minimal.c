/* The yardstick for bench/batch.sh: the least a C program can do to narrow
 * one pattern file with the same system calls as hanpat: the load, the test
 * for write access, a new copy beside the file, flushed and renamed over it,
 * and the flush of the folder. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* name = argv[1];
  struct stat st;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || fstat(fd, &st) != 0) return 1;
  if (st.st_size < 32 || st.st_size > 65279) return 1;
  unsigned char* b = malloc((size_t)st.st_size);
  if (b == NULL || read(fd, b, (size_t)st.st_size) != st.st_size) return 1;
  close(fd);
  if (b[18] == 8) return 0;
  unsigned n = ((unsigned)st.st_size - 32) / 2;
  for (unsigned i = 0; i < n; ++i) b[32 + i] = b[32 + 2 * i];
  b[4] = (unsigned char)(n + 32), b[5] = (unsigned char)((n + 32) >> 8);
  b[10] = (unsigned char)n, b[11] = (unsigned char)(n >> 8);
  unsigned cell = (unsigned)(b[12] | b[13] << 8) >> 1;
  b[12] = (unsigned char)cell, b[13] = (unsigned char)(cell >> 8);
  b[18] = 8;

  int target = open(name, O_WRONLY | O_CLOEXEC);
  if (target < 0 || fstat(target, &st) != 0 || lstat(name, &st) != 0) return 1;
  char temporary[4200];
  const char* slash = strrchr(name, '/');
  int folder = slash == NULL ? 0 : (int)(slash - name) + 1;
  snprintf(temporary, sizeof temporary, "%.*s.%s.hanpat-%x", folder, name, name + folder, getpid());
  int copy = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (copy < 0 || fchown(copy, st.st_uid, st.st_gid) != 0 || fchmod(copy, st.st_mode & 07777) != 0 ||
      close(target) != 0 || write(copy, b, (size_t)st.st_size) != st.st_size ||
      fsync(copy) != 0 || close(copy) != 0 || rename(temporary, name) != 0) {
    return 1;
  }
  char folder_name[4200];
  snprintf(folder_name, sizeof folder_name, "%.*s", folder == 0 ? 1 : folder, folder == 0 ? "." : name);
  int dir = open(folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dir < 0 || fsync(dir) != 0 || close(dir) != 0;
}
