// Runs a built command in a child process on real files and gives back its
// exit status and the exact bytes of its two streams. process.cpp is the
// Linux form, process_win32.cpp the Windows one; files.cpp serves both.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hanpat::testing {

/// The folder separator of the host's names.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

/// On Windows only `cwd` is taken; the others are Linux services.
struct RunOptions {
  std::string cwd;                  ///< the child's working folder; empty: ours
  std::vector<std::string> prefix;  ///< a command the child runs under (strace, setpriv…)
  bool unprivileged = false;        ///< as user and group 65534 when we are root
  /// RLIMIT_FSIZE in bytes for the program (given by prlimit after a
  /// prefix, so that the tools before it run without), SIGXFSZ at its
  /// default; -1: none.
  std::int64_t file_size_limit = -1;
  /// RLIMIT_CORE in bytes; -1: none. A case that ends the child with a
  /// signal that dumps core (SIGQUIT, SIGABRT…) names 0, so that no core
  /// file lands in the folder it looks at, whatever limit the caller has.
  std::int64_t core_size_limit = -1;
  /// The program starts traced by this process (run_held), stopped at its
  /// first instruction.
  bool traced = false;
};

struct RunResult {
  int status = -1;   ///< the exit status; 128 + N when killed by signal N
  std::string out;   ///< every byte of standard output
  std::string err;   ///< every byte of standard error
};

/// Runs `program` with `args`. A program built for the machine the tests
/// were built for runs as built_command gives it, any other (the host's sh,
/// strace, mount) as it is. When the first program of the command (the
/// prefix's, or else `program`) cannot be started, the status is 127 and
/// `err`, also printed on our standard error, says which and why.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

class TempDir;

#ifndef _WIN32
/// The words that start `program`, built for the tests' own machine, from
/// a shell or another program: the emulator of a cross build whose programs
/// the host cannot run itself (CMAKE_CROSSCOMPILING_EMULATOR), then
/// `program`; on a native build `program` alone.
std::vector<std::string> built_command(const std::string& program);

/// True when the tests' programs run under an emulator, where a tool that
/// watches a process (strace) would watch the emulator instead.
bool emulated();

/// A child started by start_program and not yet waited for.
struct Running {
  pid_t pid = -1;
  std::string out_path, err_path;
  std::shared_ptr<TempDir> capture;  ///< holds the captured streams
  std::string exec_failure;          ///< why the program could not be run, if it could not
};

/// Starts `program` with `args` as run_program does, without waiting.
Running start_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

/// Waits for a started child and gives what it did.
RunResult finish(Running& running);

/// The names in the folder `path`, sorted, "." and ".." left out.
std::vector<std::string> names_in(const std::string& path);

/// A system call of a program that run_held holds, at its entry or exit.
struct CallStop {
  long number = -1;        ///< the call, as <sys/syscall.h> numbers it
  bool entry = true;       ///< at its entry, before it has any effect; else at its exit
  int nth = 0;             ///< which of its kind, counted from 1 over the run
  std::int64_t result = 0; ///< at the exit: what it gave (-errno on failure)
};

/// What run_held does once the test has acted at a stop.
enum class AfterStop { go_on, kill };

/// Runs `program` as run_program does, traced by this process, and stops it
/// at the entry and the exit of every system call, where `at_call` acts as
/// another program would, the program held meanwhile: a moment met exactly,
/// on a busy machine as on a quiet one. Signals reach the program as they
/// would. Not under an emulator, whose calls these would be.
RunResult run_held(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options,
                   const std::function<AfterStop(const CallStop&)>& at_call);
#endif

/// A new, empty folder that every user may enter; removed with its
/// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path(), the separator, name
  std::string operator/(const std::string& name) const { return path_ + kSeparator + name; }
  /// The names in the folder, sorted, "." and ".." left out.
  std::vector<std::string> names() const;

 private:
  std::string path_;
};

/// strace and its options before a command (RunOptions::prefix): its trace
/// goes to a new file in a scratch folder of the test program's, which
/// nobody reads, then `options`.
std::vector<std::string> strace_prefix(const std::vector<std::string>& options);

#ifndef _WIN32
/// A command under strace whose trace comes through a named pipe, read as
/// it comes, so that a test acts at a moment of the run that the trace
/// shows, however slow the machine is.
struct TracedRun {
  Running run;
  std::shared_ptr<TempDir> scratch;  ///< holds the pipe
  int trace = -1;                    ///< the pipe's reading end
  std::string traced;                ///< the trace read so far
  pid_t stopped = -1;                ///< the command, once stopped
};

/// Starts `program` as start_program does, under strace with `strace`.
TracedRun start_traced(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options, const std::vector<std::string>& strace);

/// strace's options that stop the command (SIGSTOP) as it leaves the
/// `when`th call of `call` (counted from 1, as strace's when= counts).
std::vector<std::string> stop_at(const std::string& call, int when);

/// Reads the trace until it shows `text`; false when it ended first.
bool wait_for_trace(TracedRun& traced, const std::string& text);

/// Waits until the command has stopped as stop_at said; false when it
/// ended without stopping.
bool wait_until_stopped(TracedRun& traced);

/// Lets the stopped command go on.
void resume(TracedRun& traced);

/// Reads the rest of the trace, waits for the end and gives what it did.
RunResult finish(TracedRun& traced);
#endif

std::string read_text(const std::string& path);
std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool exists(const std::string& path);

}  // namespace hanpat::testing
