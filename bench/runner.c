/* Times commands that convert a pattern file, one process per file, as a
 * user's script runs hanpat, and compares each with the first.
 *
 *   runner [-r ROUNDS] FOLDER COMMAND...
 *   runner -w SIZE FILE                 (writes one wide pattern file)
 *
 * The runner works in a new folder inside FOLDER, removed at the end. A
 * COMMAND is a program, run there with the file's name, f.pat, as its one
 * argument (a command that needs more is a script around it). Every round
 * takes each size in turn, from 64 to 65,279 bytes, and gives every command
 * a fresh copy of a wide file of that size, written and flushed (with its
 * folder) before the command starts. The commands take turns file by file,
 * in the reverse order every other round, so that none is always first
 * after the runner's own writing. Each command is started with posix_spawn
 * (no shell) and timed from the start to its exit; its exit status must be
 * 0, its standard error empty, the file the expected conversion byte for
 * byte and nothing else left in the folder.
 * Any difference stops the runner with a message and status 1, the folder
 * left as it was for a look.
 *
 * The result: each command's median time per size, and, for every command
 * after the first, the ratios of its time to the first command's time on
 * the same file in the same round (paired), as min / median / max per size
 * and over all files. A warm-up round, checked but not timed, comes first. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <mntent.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "pattern.h"

extern char** environ;

static const unsigned kSizes[] = {64, 160, 1024, 4096, 16384, 40000, 65279};
enum { kSizeCount = sizeof kSizes / sizeof kSizes[0], kMaxCommands = 16, kMaxRounds = 1000 };
static const char kFile[] = "f.pat";

/* statfs magic numbers and their names; ext2, ext3 and ext4 share one. */
static const struct {
  unsigned long magic;
  const char* name;
} kFileSystems[] = {
    {0xEF53, "ext2/ext3/ext4"}, {0x01021994, "tmpfs"}, {0x9123683E, "btrfs"},
    {0x58465342, "xfs"},        {0x794C7630, "overlayfs"}, {0x6969, "nfs"},
    {0x2FC12FC1, "zfs"},        {0xF2F52010, "f2fs"},  {0x4D44, "vfat"},
    {0x65735546, "fuse"},       {0x01021997, "9p"},    {0x858458F6, "ramfs"},
    {0xFF534D42, "cifs"},       {0x5346544E, "ntfs"},
};

struct command {
  const char* program;
  char* argv[3];
};

static struct command commands[kMaxCommands];
static int command_count;
static unsigned char* inputs[kSizeCount];
static unsigned char* expected[kSizeCount];
static int folder_fd;
static int errors_fd;
static posix_spawn_file_actions_t actions;
/* Microseconds, by command, size and round. */
static double* times;
static int rounds = 100;

static void die(const char* what) {
  perror(what);
  exit(1);
}

/* Stops the runner over a result that is not the expected one. */
static void wrong(const struct command* c, unsigned size, const char* what) {
  fprintf(stderr, "runner: %s on %u bytes: %s (left in the folder for a look)\n", c->argv[0], size,
          what);
  exit(1);
}

static double* time_at(int command, int size, int round) {
  return &times[((size_t)command * kSizeCount + (size_t)size) * (size_t)rounds + (size_t)round];
}

/* Takes the program `program` as a command; one named with a '/' is made
 * absolute, as the runner works in another folder. */
static void take_command(const char* program, struct command* c) {
  c->program = program;
  if (strchr(program, '/') != NULL) {
    c->program = realpath(program, NULL);
    if (c->program == NULL) die(program);
  }
  c->argv[0] = (char*)program;
  c->argv[1] = (char*)kFile;
  c->argv[2] = NULL;
}

/* Prints what file system holds the folder `path`: the statfs magic and,
 * from the mount table, the type and the options of the mount under it. */
static void describe_file_system(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) die(path);
  const char* family = "unknown";
  for (size_t i = 0; i < sizeof kFileSystems / sizeof kFileSystems[0]; ++i) {
    if (kFileSystems[i].magic == (unsigned long)fs.f_type) family = kFileSystems[i].name;
  }
  char type[64] = "?";
  char options[512] = "?";
  size_t longest = 0;
  FILE* table = setmntent("/proc/self/mounts", "r");
  for (struct mntent* m; table != NULL && (m = getmntent(table)) != NULL;) {
    const size_t length = strlen(m->mnt_dir);
    const int under = strncmp(path, m->mnt_dir, length) == 0 &&
                      (path[length] == '/' || path[length] == '\0' || length == 1);
    if (under && length >= longest) {
      longest = length;
      snprintf(type, sizeof type, "%s", m->mnt_type);
      snprintf(options, sizeof options, "%s", m->mnt_opts);
    }
  }
  if (table != NULL) endmntent(table);
  printf("folder: %s\nfile system: %s (statfs type 0x%lx: %s), mounted %s\n", path, type,
         (unsigned long)fs.f_type, family, options);
}

/* Lays out a fresh copy of the input of size `size`: a new file, written,
 * flushed and its folder flushed, so that a command's own flushes pay for
 * none of the runner's writing. */
static void lay_out(int size) {
  if (unlink(kFile) != 0 && errno != ENOENT) die(kFile);
  const int fd = open(kFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die(kFile);
  if (write(fd, inputs[size], kSizes[size]) != (ssize_t)kSizes[size]) die(kFile);
  if (fsync(fd) != 0 || close(fd) != 0 || fsync(folder_fd) != 0) die(kFile);
}

/* Runs one command on the fresh copy; gives the microseconds from its start
 * to its exit. */
static double run(const struct command* c, int size) {
  struct timespec start;
  struct timespec end;
  pid_t pid;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int refused = posix_spawnp(&pid, c->program, &actions, NULL, c->argv, environ);
  if (refused != 0) {
    errno = refused;
    die(c->program);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  clock_gettime(CLOCK_MONOTONIC, &end);

  char why[64];
  if (WIFSIGNALED(status)) {
    snprintf(why, sizeof why, "ended by signal %d", WTERMSIG(status));
    wrong(c, kSizes[size], why);
  }
  if (WEXITSTATUS(status) != 0) {
    snprintf(why, sizeof why, "exit status %d", WEXITSTATUS(status));
    wrong(c, kSizes[size], why);
  }
  return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

/* Checks what the command left: nothing on standard error, the file the
 * expected conversion with its length kept, and no other file. */
static void check(const struct command* c, int size) {
  struct stat errors;
  if (fstat(errors_fd, &errors) != 0) die("standard error");
  if (errors.st_size != 0) {
    char text[512] = {0};
    (void)pread(errors_fd, text, sizeof text - 1, 0);
    fprintf(stderr, "%s", text);
    wrong(c, kSizes[size], "wrote on standard error");
  }

  static unsigned char got[kMaxFileSize + 2];
  const int fd = open(kFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) wrong(c, kSizes[size], "no file left");
  const ssize_t count = read(fd, got, sizeof got);
  close(fd);
  if (count != (ssize_t)kSizes[size]) wrong(c, kSizes[size], "the file's length changed");
  for (size_t i = 0; i < kSizes[size]; ++i) {
    if (got[i] != expected[size][i]) {
      char why[80];
      snprintf(why, sizeof why, "byte %zu is 0x%02x, not 0x%02x", i, got[i], expected[size][i]);
      wrong(c, kSizes[size], why);
    }
  }

  DIR* dir = fdopendir(dup(folder_fd));
  if (dir == NULL) die("the folder");
  rewinddir(dir);
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    const char* n = entry->d_name;
    if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0 && strcmp(n, kFile) != 0) {
      char why[300];
      snprintf(why, sizeof why, "left %s beside the file", n);
      wrong(c, kSizes[size], why);
    }
  }
  closedir(dir);
}

/* One round: every size, every command on its own fresh copy; `round` < 0
 * is the warm-up, checked and not kept. */
static void run_round(int round) {
  const int reversed = round >= 0 && round % 2 == 1;
  for (int size = 0; size < kSizeCount; ++size) {
    for (int turn = 0; turn < command_count; ++turn) {
      const int which = reversed ? command_count - 1 - turn : turn;
      lay_out(size);
      const double spent = run(&commands[which], size);
      check(&commands[which], size);
      if (round >= 0) *time_at(which, size, round) = spent;
    }
  }
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Sorts `values` and gives their median. */
static double median(double* values, size_t count) {
  qsort(values, count, sizeof *values, by_value);
  return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* Prints the ratios of command `which` to the first on the files of size
 * `size`, or of every size when `size` is kSizeCount. */
static void print_ratios(int which, int size) {
  double ratios[kSizeCount * kMaxRounds];
  size_t count = 0;
  const int last = size == kSizeCount ? kSizeCount - 1 : size;
  for (int s = size == kSizeCount ? 0 : size; s <= last; ++s) {
    for (int r = 0; r < rounds; ++r) ratios[count++] = *time_at(which, s, r) / *time_at(0, s, r);
  }
  const double middle = median(ratios, count);
  printf("  %5.2f %5.2f %5.2f", ratios[0], middle, ratios[count - 1]);
}

static void print_results(void) {
  printf("\nmedian microseconds per file\n%8s", "bytes");
  for (int c = 0; c < command_count; ++c) printf(" %9s[%d]", "", c);
  printf("\n");
  for (int s = 0; s < kSizeCount; ++s) {
    printf("%8u", kSizes[s]);
    for (int c = 0; c < command_count; ++c) {
      double spent[kMaxRounds];
      for (int r = 0; r < rounds; ++r) spent[r] = *time_at(c, s, r);
      printf(" %12.0f", median(spent, (size_t)rounds));
    }
    printf("\n");
  }
  if (command_count < 2) return;
  printf("\ntime over [0]'s on the same file, min median max\n%8s", "bytes");
  for (int c = 1; c < command_count; ++c) printf("  %14s[%d]", "", c);
  printf("\n");
  for (int s = 0; s <= kSizeCount; ++s) {
    if (s == kSizeCount) {
      printf("%8s", "all");
    } else {
      printf("%8u", kSizes[s]);
    }
    for (int c = 1; c < command_count; ++c) print_ratios(c, s);
    printf("\n");
  }
}

/* runner -w SIZE FILE: a wide pattern file for a run outside the runner. */
static int write_one(const char* size_text, const char* name) {
  const long size = strtol(size_text, NULL, 10);
  if (size < kHeaderSize || size > kMaxFileSize) {
    fprintf(stderr, "runner: a size from %d to %d\n", kHeaderSize, kMaxFileSize);
    return 2;
  }
  static unsigned char file[kMaxFileSize];
  make_wide(file, (size_t)size, 1);
  FILE* out = fopen(name, "wb");
  if (out == NULL || fwrite(file, 1, (size_t)size, out) != (size_t)size || fclose(out) != 0) {
    die(name);
  }
  return 0;
}

static void usage(void) {
  fprintf(stderr, "usage: runner [-r ROUNDS] FOLDER COMMAND...\n       runner -w SIZE FILE\n");
  exit(2);
}

int main(int argc, char** argv) {
  int first = 1;
  if (argc == 4 && strcmp(argv[1], "-w") == 0) return write_one(argv[2], argv[3]);
  if (argc > 2 && strcmp(argv[1], "-r") == 0) {
    rounds = atoi(argv[2]);
    first = 3;
  }
  if (rounds < 1 || rounds > kMaxRounds || argc - first < 2 || argc - first - 1 > kMaxCommands) usage();
  for (int i = first + 1; i < argc; ++i) take_command(argv[i], &commands[command_count++]);

  char work[PATH_MAX];
  char* parent = realpath(argv[first], NULL);
  if (parent == NULL) die(argv[first]);
  snprintf(work, sizeof work, "%s/hanpat-bench-XXXXXX", parent);
  if (mkdtemp(work) == NULL) die(work);
  describe_file_system(work);
  if (chdir(work) != 0) die(work);
  folder_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) die(work);

  errors_fd = memfd_create("standard error", MFD_CLOEXEC);
  if (errors_fd < 0) die("memfd_create");
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors_fd, STDERR_FILENO);

  for (int s = 0; s < kSizeCount; ++s) {
    inputs[s] = malloc(kSizes[s]);
    expected[s] = malloc(kSizes[s]);
    if (inputs[s] == NULL || expected[s] == NULL) die("malloc");
    make_wide(inputs[s], kSizes[s], (unsigned)s + 1);
    memcpy(expected[s], inputs[s], kSizes[s]);
    narrow(expected[s], kSizes[s]);
  }
  times = calloc((size_t)command_count * kSizeCount * (size_t)rounds, sizeof *times);
  if (times == NULL) die("calloc");

  printf("rounds: %d, sizes:", rounds);
  for (int s = 0; s < kSizeCount; ++s) printf(" %u", kSizes[s]);
  printf(" bytes, one process per file\n");
  for (int c = 0; c < command_count; ++c) printf("[%d] %s\n", c, commands[c].argv[0]);
  fflush(stdout);

  run_round(-1);
  for (int r = 0; r < rounds; ++r) run_round(r);

  if (unlink(kFile) != 0 || chdir("/") != 0 || rmdir(work) != 0) die(work);
  print_results();
  return 0;
}
