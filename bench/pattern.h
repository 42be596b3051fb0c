/* The pattern files of the benchmark, for the runner and the yardsticks: a
 * wide file of any size from 32 to 65,279 bytes, and its narrowing as hanpat
 * does it, over the start of the file, which keeps its length. */
#ifndef HANPAT_BENCH_PATTERN_H
#define HANPAT_BENCH_PATTERN_H

#include <stddef.h>

enum { kHeaderSize = 32, kMaxFileSize = 65279 };

/* Fills `file` (`size` bytes, at least the header) as a wide pattern file:
 * dot_width 16, cell_size 32, stale total_size and data_size, the other
 * header bytes 0xA0 + offset and the data bytes drawn from `seed`, so that
 * a byte taken from the wrong place shows. */
static inline void make_wide(unsigned char* file, size_t size, unsigned seed) {
  unsigned state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    file[i] = i < kHeaderSize ? (unsigned char)(0xA0 + i) : (unsigned char)state;
  }
  file[4] = 0x34, file[5] = 0x12;   /* total_size, stale */
  file[10] = 0x78, file[11] = 0x56; /* data_size, stale */
  file[12] = 32, file[13] = 0;      /* cell_size */
  file[18] = 16;                    /* dot_width */
}

/* Whether the file is already 8 dots wide, and so only read. */
static inline int is_narrow(const unsigned char* file) { return file[18] == 8; }

/* Narrows the `size` bytes of `file` in place, the bytes past the new
 * content left as they were; gives the content's new length. */
static inline size_t narrow(unsigned char* file, size_t size) {
  const size_t kept = (size - kHeaderSize) / 2;
  for (size_t i = 0; i < kept; ++i) file[kHeaderSize + i] = file[kHeaderSize + 2 * i];
  const size_t total = kept + kHeaderSize;
  const unsigned cell = (unsigned)(file[12] | file[13] << 8) >> 1;
  file[4] = (unsigned char)total, file[5] = (unsigned char)(total >> 8);
  file[10] = (unsigned char)kept, file[11] = (unsigned char)(kept >> 8);
  file[12] = (unsigned char)cell, file[13] = (unsigned char)(cell >> 8);
  file[18] = 8;
  return total;
}

#endif
