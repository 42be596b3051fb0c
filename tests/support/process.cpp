#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace hanpat::testing {
namespace {

/// Removes everything in the open folder `folder`, however deep, each
/// step relative to its folder, so that no path grows past what the kernel
/// takes whole; closes `folder`.
void empty_folder(int folder) {
  DIR* dir = fdopendir(folder);
  if (dir == nullptr) {
    close(folder);
    return;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      (void)!fchmodat(folder, name.c_str(), 0700, 0);
      const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) empty_folder(inner);
      unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(folder, name.c_str(), 0);
    }
  }
  closedir(dir);
}

void remove_tree(const std::string& path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) empty_folder(folder);
  rmdir(path.c_str());
}

/// The words of the cross build's emulator, HANPAT_RUN_PREFIX split at its
/// spaces; none on a native build.
std::vector<std::string> run_prefix() {
  std::vector<std::string> words;
  const std::string prefix = HANPAT_RUN_PREFIX;
  for (std::size_t start = 0; start < prefix.size();) {
    std::size_t end = prefix.find(' ', start);
    if (end == std::string::npos) end = prefix.size();
    if (end > start) words.push_back(prefix.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

/// The bytes of an ELF header that say for which machine a program is:
/// its class, byte order and version, and its machine field.
std::string machine_of(const std::string& path) {
  std::string header(20, '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(header.data(), static_cast<std::streamsize>(header.size())) ||
      header.compare(0, 4, "\x7f" "ELF") != 0) {
    return "";
  }
  return header.substr(4, 3) + header.substr(18, 2);
}

/// Whether `program` (a path, or a name on the PATH, which is the host's) is
/// built for the machine these tests run on.
bool built_for_tests(const std::string& program) {
  if (run_prefix().empty() || program.find('/') == std::string::npos) return false;
  // The emulator shows its program's own file as the running executable.
  static const std::string own = machine_of("/proc/self/exe");
  return !own.empty() && machine_of(program) == own;
}

/// Reads what the pipe has next into the trace; false at its end.
bool read_more(TracedRun& traced) {
  char buffer[4096];
  ssize_t got;
  do {
    got = read(traced.trace, buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  traced.traced.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

bool emulated() { return !run_prefix().empty(); }

std::vector<std::string> built_command(const std::string& program) {
  std::vector<std::string> words = run_prefix();
  words.push_back(program);
  return words;
}

Running start_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  Running running;
  running.capture = std::make_shared<TempDir>();
  const TempDir& capture = *running.capture;
  running.out_path = capture / "out";
  running.err_path = capture / "err";

  std::vector<std::string> words = options.prefix;
  std::string runnable = program;
  if (options.unprivileged && geteuid() == 0) {
    words.insert(words.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    // The build tree may lie where the other user cannot reach: run a copy.
    runnable = capture / "program";
    write_file(runnable, read_file(program));
    chmod(runnable.c_str(), 0755);
    chmod(capture.path().c_str(), 0755);
  }
  // The limit is the command's: a tool before it (strace, whose trace may
  // outgrow it) runs without, and prlimit gives it to the command alone.
  const bool limit_by_prlimit = options.file_size_limit >= 0 && !options.prefix.empty();
  if (limit_by_prlimit) {
    const std::string bytes = std::to_string(options.file_size_limit);
    words.insert(words.end(), {"prlimit", "--fsize=" + bytes + ":" + bytes, "--"});
  }
  if (built_for_tests(program)) {
    const std::vector<std::string> emulator = run_prefix();
    words.insert(words.end(), emulator.begin(), emulator.end());
  }
  words.push_back(runnable);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The child's exec failure, as its errno, comes back through a pipe that
  // a successful exec closes.
  int exec_report[2];
  if (pipe2(exec_report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(exec_report[0]);
    int in = open("/dev/null", O_RDONLY);
    int out = open(running.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(running.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) _exit(125);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Nothing but the three streams reaches the command, as from a user's
    // shell: not what the test runner left open, so that a command that
    // counts its handles finds them all.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) _exit(125);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(125);
    if (options.file_size_limit >= 0) {
      // A child that cannot have its limit must not run as if it had it.
      // SIGXFSZ at its default, which ends a process that writes past the
      // limit unless the process itself sees to it.
      if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR) _exit(125);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      if (!limit_by_prlimit && setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (options.core_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.core_size_limit),
                   static_cast<rlim_t>(options.core_size_limit)};
      if (setrlimit(RLIMIT_CORE, &limit) != 0) _exit(125);
    }
    if (!options.prefix.empty() || options.traced) {
      // A sanitized program under strace or traced: the leak checker cannot
      // work under ptrace and would fail the run.
      const char* asan = std::getenv("ASAN_OPTIONS");
      std::string merged = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", merged.c_str(), 1);
    }
    if (options.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    execvp(argv[0], argv.data());
    const int error = errno;
    (void)!write(exec_report[1], &error, sizeof error);
    _exit(127);
  }
  close(exec_report[1]);
  int exec_error = 0;
  ssize_t got;
  do {
    got = read(exec_report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  close(exec_report[0]);
  running.pid = child;
  if (got == sizeof exec_error) {
    running.exec_failure = "cannot run " + std::string(argv[0]) + ": " + std::strerror(exec_error);
  }
  return running;
}

std::vector<std::string> strace_prefix(const std::vector<std::string>& options) {
  static TempDir traces;
  static int count = 0;
  std::vector<std::string> prefix = {"strace", "-f", "-o", traces / std::to_string(++count)};
  prefix.insert(prefix.end(), options.begin(), options.end());
  return prefix;
}

namespace {

/// What a child that ended with `wstatus` did.
RunResult ended(Running& running, int wstatus) {
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = read_text(running.out_path);
  result.err = read_text(running.err_path);
  running.capture.reset();
  if (!running.exec_failure.empty()) {
    // Said where every test shows it: a status 127 alone names nothing.
    result.err = running.exec_failure;
    (void)std::fprintf(stderr, "%s\n", result.err.c_str());
  }
  return result;
}

}  // namespace

RunResult finish(Running& running) {
  int wstatus = 0;
  while (waitpid(running.pid, &wstatus, 0) < 0) {
  }
  return ended(running, wstatus);
}

RunResult run_held(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options,
                   const std::function<AfterStop(const CallStop&)>& at_call) {
  RunOptions traced = options;
  traced.traced = true;
  Running running = start_program(program, args, traced);
  if (!running.exec_failure.empty()) return finish(running);
  const pid_t pid = running.pid;
  int wstatus = 0;
  // The stop at the program's first instruction, after its exec.
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  if (!WIFSTOPPED(wstatus)) return ended(running, wstatus);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  std::vector<int> counts(1024, 0);
  CallStop stop;
  int signal = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    signal = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    if (!WIFSTOPPED(wstatus)) break;
    if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
      // A signal on its way to the program: passed on.
      signal = WSTOPSIG(wstatus);
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      stop.number = static_cast<long>(info.entry.nr);
      stop.entry = true;
      stop.result = 0;
      const auto at = static_cast<std::size_t>(stop.number);
      stop.nth = at < counts.size() ? ++counts[at] : 0;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
      stop.entry = false;
      stop.result = info.exit.rval;
    } else {
      continue;
    }
    if (at_call(stop) == AfterStop::kill) kill(pid, SIGKILL);
  }
  return ended(running, wstatus);
}

TracedRun start_traced(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options, const std::vector<std::string>& strace) {
  TracedRun traced;
  traced.scratch = std::make_shared<TempDir>();
  const std::string pipe_path = *traced.scratch / "trace";
  if (mkfifo(pipe_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  RunOptions under = options;
  under.prefix = {"strace", "-f", "-o", pipe_path};
  under.prefix.insert(under.prefix.end(), strace.begin(), strace.end());
  under.prefix.insert(under.prefix.end(), options.prefix.begin(), options.prefix.end());
  traced.run = start_program(program, args, under);
  // strace opens its end before it starts the command; a strace that never
  // ran never will.
  if (traced.run.exec_failure.empty()) traced.trace = open(pipe_path.c_str(), O_RDONLY | O_CLOEXEC);
  return traced;
}

std::vector<std::string> stop_at(const std::string& call, int when) {
  return {"-e", "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(when)};
}

bool wait_for_trace(TracedRun& traced, const std::string& text) {
  while (traced.traced.find(text) == std::string::npos) {
    if (traced.trace < 0 || !read_more(traced)) return false;
  }
  return true;
}

bool wait_until_stopped(TracedRun& traced) {
  static const std::string kStopped = " --- stopped by SIGSTOP ---\n";
  if (!wait_for_trace(traced, kStopped)) return false;
  // The line starts with the stopped process's number.
  const std::size_t line = traced.traced.rfind('\n', traced.traced.find(kStopped));
  traced.stopped = static_cast<pid_t>(
      std::strtol(traced.traced.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 10));
  return traced.stopped > 0;
}

void resume(TracedRun& traced) {
  if (traced.stopped > 0) kill(traced.stopped, SIGCONT);
}

RunResult finish(TracedRun& traced) {
  // strace blocks once the pipe is full: it is read to its end first.
  if (traced.trace >= 0) {
    while (read_more(traced)) {
    }
    close(traced.trace);
    traced.trace = -1;
  }
  return finish(traced.run);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  Running running = start_program(program, args, options);
  return finish(running);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/hanpat-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() { remove_tree(path_); }

std::vector<std::string> TempDir::names() const { return names_in(path_); }

std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace hanpat::testing
