/* The yardstick for bench/batch.sh: the least a C program can do to narrow
 * one pattern file in place, with the same system calls as hanpat. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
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
  fd = open(argv[1], O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, b, n + 32) != (ssize_t)(n + 32)) return 1;
  return close(fd) != 0;
}
