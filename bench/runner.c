/* Times commands that do what hanpat does with a pattern file, one process
 * per file, as a user's script runs hanpat, and compares each with the
 * first.
 *
 *   runner [-p PATH] [-r ROUNDS] FOLDER COMMAND...
 *   runner -w SIZE FILE                 (writes one wide pattern file)
 *
 * PATH is the outcome timed, one of hanpat's paths:
 *   replace   a wide file with one name, replaced by its conversion (the default)
 *   in-place  a wide file with a second name, g.pat, converted in place
 *   narrow    a file already narrow, only read
 *   missing   the name of no file: exit status 1 and a message on standard error
 *   usage     no name at all: exit status 2 and the usage line on standard output
 *
 * The runner works in a new folder inside FOLDER, removed at the end. A
 * COMMAND is a program, run there with the file's name, f.pat, as its one
 * argument, or with none for the usage (a command that needs more is a
 * script around it). Every round takes each size in turn, from 64 to 65,279
 * bytes, and gives every command a fresh copy of a file of that size, wide
 * or narrow, written and flushed (with its folder and its second name)
 * before the command starts; the paths without a file take as many turns
 * with none. The commands take turns file by file, in the reverse order
 * every other round, so that none is always first after the runner's own
 * writing. Each command is started with posix_spawn (no shell) and timed
 * from the start to its exit; its exit status must be the path's, the
 * path's message the same bytes as the first one given and nothing else on
 * standard output or standard error, the file the expected conversion (or,
 * narrow, as it was) byte for byte, a second name still the same file, and
 * nothing else left in the folder.
 * Any difference stops the runner with a message and status 1, the folder
 * left as it was for a look.
 *
 * The result: each command's median time per size, and, for every command
 * after the first, the ratios of its time to the first command's time on
 * the same file in the same round (paired), as min / median / max per size
 * and over all files; a path without a file has one row. A command given
 * twice is timed twice, which shows what the noise alone makes of a ratio.
 * A warm-up round, checked but not timed, comes first. */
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
static const char kOtherName[] = "g.pat";

/* The outcomes timed, each one of hanpat's paths. */
enum { kNoFile, kWide, kNarrow };
static const struct path {
  const char* name;
  int file;       /* what is laid out: kNoFile, kWide or kNarrow */
  int names;      /* how many names the file has */
  int argument;   /* whether a command is given the file's name */
  int status;     /* the exit status every command must give */
  int message_fd; /* the stream that carries the path's message, or -1 */
} kPaths[] = {
    {"replace", kWide, 1, 1, 0, -1},
    {"in-place", kWide, 2, 1, 0, -1},
    {"narrow", kNarrow, 1, 1, 0, -1},
    {"missing", kNoFile, 0, 1, 1, STDERR_FILENO},
    {"usage", kNoFile, 0, 0, 2, STDOUT_FILENO},
};
static const struct path* path = &kPaths[0];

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
/* What the commands write on standard output and standard error, by the
 * stream's number. */
static int stream_fds[3] = {-1, -1, -1};
static const char* const kStreamNames[3] = {"", "standard output", "standard error"};
/* The first message the path's stream carried. */
static char message[4096];
static ssize_t message_length = -1;
static posix_spawn_file_actions_t actions;
/* Microseconds, by command, size and round. */
static double* times;
static int rounds = 100;

static void die(const char* what) {
  perror(what);
  exit(1);
}

/* Stops the runner over a result that is not the expected one on the
 * file of size `size` (an index into kSizes). */
static void wrong(const struct command* c, int size, const char* what) {
  if (path->file == kNoFile) {
    fprintf(stderr, "runner: %s (%s): %s (left in the folder for a look)\n", c->argv[0],
            path->name, what);
  } else {
    fprintf(stderr, "runner: %s (%s) on %u bytes: %s (left in the folder for a look)\n",
            c->argv[0], path->name, kSizes[size], what);
  }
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
  c->argv[1] = path->argument ? (char*)kFile : NULL;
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

/* Lays out a fresh copy of the input of size `size`, wide or narrow as the
 * path takes it, or none: a new file, written, flushed, given its second
 * name and its folder flushed, so that a command's own flushes pay for none
 * of the runner's writing. The streams the command writes are emptied. */
static void lay_out(int size) {
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (ftruncate(stream_fds[fd], 0) != 0 || lseek(stream_fds[fd], 0, SEEK_SET) != 0) {
      die(kStreamNames[fd]);
    }
  }
  if (unlink(kFile) != 0 && errno != ENOENT) die(kFile);
  if (unlink(kOtherName) != 0 && errno != ENOENT) die(kOtherName);
  if (path->file == kNoFile) return;
  const unsigned char* bytes = path->file == kWide ? inputs[size] : expected[size];
  const int fd = open(kFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die(kFile);
  if (write(fd, bytes, kSizes[size]) != (ssize_t)kSizes[size]) die(kFile);
  if (fsync(fd) != 0 || close(fd) != 0) die(kFile);
  if (path->names == 2 && link(kFile, kOtherName) != 0) die(kOtherName);
  if (fsync(folder_fd) != 0) die(kFile);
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
    wrong(c, size, why);
  }
  if (WEXITSTATUS(status) != path->status) {
    snprintf(why, sizeof why, "exit status %d, not %d", WEXITSTATUS(status), path->status);
    wrong(c, size, why);
  }
  return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

/* Checks what the command wrote: the path's message on its stream, the
 * same bytes as the first one given, and nothing on the other. */
static void check_streams(const struct command* c, int size) {
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    char text[sizeof message + 1];
    const ssize_t length = pread(stream_fds[fd], text, sizeof text, 0);
    if (length < 0) die(kStreamNames[fd]);
    char why[64];
    if (fd != path->message_fd) {
      if (length == 0) continue;
      fprintf(stderr, "%.*s\n", (int)length, text);
      snprintf(why, sizeof why, "wrote on %s", kStreamNames[fd]);
      wrong(c, size, why);
    }
    if (length == 0 || length > (ssize_t)sizeof message) {
      snprintf(why, sizeof why, "%s on %s", length == 0 ? "no message" : "a longer message",
               kStreamNames[fd]);
      wrong(c, size, why);
    }
    if (message_length < 0) {
      memcpy(message, text, (size_t)length);
      message_length = length;
    } else if (length != message_length || memcmp(text, message, (size_t)length) != 0) {
      fprintf(stderr, "%.*s\n", (int)length, text);
      snprintf(why, sizeof why, "another message on %s than the first", kStreamNames[fd]);
      wrong(c, size, why);
    }
  }
}

/* Checks the file the command left: the expected conversion (or, narrow,
 * the file as it was) with its length kept, and a second name still the
 * same file. */
static void check_file(const struct command* c, int size) {
  static unsigned char got[kMaxFileSize + 2];
  const int fd = open(kFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) wrong(c, size, "no file left");
  struct stat file;
  if (fstat(fd, &file) != 0) die(kFile);
  const ssize_t count = read(fd, got, sizeof got);
  close(fd);
  if (count != (ssize_t)kSizes[size]) wrong(c, size, "the file's length changed");
  for (size_t i = 0; i < kSizes[size]; ++i) {
    if (got[i] != expected[size][i]) {
      char why[80];
      snprintf(why, sizeof why, "byte %zu is 0x%02x, not 0x%02x", i, got[i], expected[size][i]);
      wrong(c, size, why);
    }
  }
  if (file.st_nlink != (nlink_t)path->names) wrong(c, size, "the file's names changed");
  struct stat other;
  if (path->names == 2 && (stat(kOtherName, &other) != 0 || other.st_ino != file.st_ino)) {
    wrong(c, size, "the second name leads to another file");
  }
}

/* Checks what the command left: its streams, the file and no other file. */
static void check(const struct command* c, int size) {
  check_streams(c, size);
  if (path->file != kNoFile) {
    check_file(c, size);
  } else if (faccessat(folder_fd, kFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    wrong(c, size, "made the file");
  }

  DIR* dir = fdopendir(dup(folder_fd));
  if (dir == NULL) die("the folder");
  rewinddir(dir);
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    const char* n = entry->d_name;
    const int laid_out = (path->file != kNoFile && strcmp(n, kFile) == 0) ||
                         (path->names == 2 && strcmp(n, kOtherName) == 0);
    if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0 && !laid_out) {
      char why[300];
      snprintf(why, sizeof why, "left %s beside the file", n);
      wrong(c, size, why);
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

/* Gathers into `values` the times of command `which` (`over` < 0) or their
 * ratios to command `over`'s on the same files, on the files of size
 * `size`, or of every size when `size` is kSizeCount; gives how many. */
static size_t gather(int which, int over, int size, double* values) {
  size_t count = 0;
  const int last = size == kSizeCount ? kSizeCount - 1 : size;
  for (int s = size == kSizeCount ? 0 : size; s <= last; ++s) {
    for (int r = 0; r < rounds; ++r) {
      const double spent = *time_at(which, s, r);
      values[count++] = over < 0 ? spent : spent / *time_at(over, s, r);
    }
  }
  return count;
}

/* The label of a row of the results: a size, all of them, or no file. */
static void print_row_label(int size) {
  if (path->file == kNoFile) {
    printf("%8s", "no file");
  } else if (size == kSizeCount) {
    printf("%8s", "all");
  } else {
    printf("%8u", kSizes[size]);
  }
}

/* The results, a row a size; a path without a file has one, of all its
 * runs, as its sizes are only turns. */
static void print_results(void) {
  static double values[kSizeCount * kMaxRounds];
  const int first_row = path->file == kNoFile ? kSizeCount : 0;
  printf("\nmedian microseconds per %s\n%8s", path->file == kNoFile ? "turn" : "file", "bytes");
  for (int c = 0; c < command_count; ++c) printf(" %9s[%d]", "", c);
  printf("\n");
  for (int s = first_row; s < (path->file == kNoFile ? kSizeCount + 1 : kSizeCount); ++s) {
    print_row_label(s);
    for (int c = 0; c < command_count; ++c) {
      printf(" %12.0f", median(values, gather(c, -1, s, values)));
    }
    printf("\n");
  }
  if (command_count < 2) return;
  printf("\ntime over [0]'s on the same %s, min median max\n%8s",
         path->file == kNoFile ? "turn" : "file", "bytes");
  for (int c = 1; c < command_count; ++c) printf("  %14s[%d]", "", c);
  printf("\n");
  for (int s = first_row; s <= kSizeCount; ++s) {
    print_row_label(s);
    for (int c = 1; c < command_count; ++c) {
      const size_t count = gather(c, 0, s, values);
      const double middle = median(values, count);
      printf("  %5.2f %5.2f %5.2f", values[0], middle, values[count - 1]);
    }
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
  fprintf(stderr,
          "usage: runner [-p replace|in-place|narrow|missing|usage] [-r ROUNDS] FOLDER COMMAND...\n"
          "       runner -w SIZE FILE\n");
  exit(2);
}

/* The path named `name`. */
static const struct path* path_named(const char* name) {
  for (size_t i = 0; i < sizeof kPaths / sizeof kPaths[0]; ++i) {
    if (strcmp(kPaths[i].name, name) == 0) return &kPaths[i];
  }
  usage();
  return NULL;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "-w") == 0) return write_one(argv[2], argv[3]);
  for (int option; (option = getopt(argc, argv, "+p:r:")) != -1;) {
    if (option == 'p') {
      path = path_named(optarg);
    } else if (option == 'r') {
      rounds = atoi(optarg);
    } else {
      usage();
    }
  }
  const int first = optind;
  if (rounds < 1 || rounds > kMaxRounds || argc - first < 2 || argc - first - 1 > kMaxCommands) {
    usage();
  }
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

  posix_spawn_file_actions_init(&actions);
  for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
    stream_fds[fd] = memfd_create(kStreamNames[fd], MFD_CLOEXEC);
    if (stream_fds[fd] < 0) die("memfd_create");
    posix_spawn_file_actions_adddup2(&actions, stream_fds[fd], fd);
  }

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

  printf("path: %s\nrounds: %d, ", path->name, rounds);
  if (path->file == kNoFile) {
    printf("%d turns a round, no file", kSizeCount);
  } else {
    printf("sizes:");
    for (int s = 0; s < kSizeCount; ++s) printf(" %u", kSizes[s]);
    printf(" bytes");
  }
  printf(", one process %s\n", path->file == kNoFile ? "a turn" : "per file");
  for (int c = 0; c < command_count; ++c) {
    printf("[%d] %s", c, commands[c].argv[0]);
    for (int earlier = 0; earlier < c; ++earlier) {
      if (strcmp(commands[earlier].program, commands[c].program) == 0) {
        printf(" (again, as [%d])", earlier);
        break;
      }
    }
    printf("\n");
  }
  fflush(stdout);

  run_round(-1);
  for (int r = 0; r < rounds; ++r) run_round(r);

  if ((unlink(kFile) != 0 && errno != ENOENT) || (unlink(kOtherName) != 0 && errno != ENOENT) ||
      chdir("/") != 0 || rmdir(work) != 0) {
    die(work);
  }
  print_results();
  return 0;
}
