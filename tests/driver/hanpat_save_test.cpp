// The save of the built command on real files: failures injected by the
// kernel (a file-size limit) or by strace leave the original byte for byte,
// or are written in place when only the copy could not be had, with nothing
// beside the file; signals wait until the file is whole; a process killed at
// any step leaves the old file or the new one, never a mix; runs on the same
// file at once convert it exactly once; and the file saved is the file
// loaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_test.h"
#include "support/needs.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

/// A wide file and what a conversion leaves of it: 40,000 bytes, whose new
/// content is 20,016.
struct Font {
  explicit Font(std::size_t size = 40000) : old_bytes(wide_pattern(size)), new_bytes(narrowed(old_bytes)) {}
  std::vector<std::uint8_t> old_bytes;
  std::vector<std::uint8_t> new_bytes;
};

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

/// F.pat in `dir` holding `font`'s old bytes, with `links` names in all
/// (F.pat, F2.pat, …); gives the names.
std::vector<std::string> lay_out(const TempDir& dir, const Font& font, int links = 1) {
  write_file(dir / "F.pat", font.old_bytes);
  std::vector<std::string> names = {"F.pat"};
  for (int i = 2; i <= links; ++i) {
    names.push_back("F" + std::to_string(i) + ".pat");
    EXPECT_EQ(link((dir / "F.pat").c_str(), (dir / names.back()).c_str()), 0);
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// strace before the command, tracing nothing to the screen, with `options`.
std::vector<std::string> under_strace(std::initializer_list<const char*> options) {
  return strace_prefix(std::vector<std::string>(options.begin(), options.end()));
}

const std::string kDiskFull = message("ディスクがいっぱいです");
const std::string kAccess = "\"F.pat\"" + message("はアクセスできません");

struct InjectCase {
  const char* name;
  std::vector<std::string> strace;  // strace's -e options; empty: none
  std::int64_t file_size_limit;     // -1: none
  int links;
  bool converted;  // else the original is kept
  std::string err;
};

void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

class SaveFailureTest : public ::testing::TestWithParam<InjectCase> {};

TEST_P(SaveFailureTest, ConvertsOrLeavesTheOriginalAndNothingBesideIt) {
  const InjectCase& c = GetParam();
  if (std::string why = c.strace.empty() ? "" : missing_program("strace", "strace"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  Font font;
  const std::vector<std::string> names = lay_out(dir, font, c.links);
  RunOptions options{.cwd = dir.path(), .file_size_limit = c.file_size_limit};
  if (!c.strace.empty()) {
    options.prefix = under_strace({});
    options.prefix.insert(options.prefix.end(), c.strace.begin(), c.strace.end());
  }
  RunResult r = run_program(HANPAT_BINARY, {"F"}, options);
  EXPECT_EQ(r.status, c.converted ? 0 : 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  for (const std::string& name : names) {
    EXPECT_EQ(read_file(dir / name), c.converted ? font.new_bytes : font.old_bytes) << name;
  }
  EXPECT_EQ(dir.names(), names);
}

INSTANTIATE_TEST_SUITE_P(
    Injected, SaveFailureTest,
    ::testing::Values(
        // A size limit below the new content: SIGXFSZ at its default does not
        // end hanpat, which reports a full disk.
        InjectCase{"size_limit_below_the_content", {}, 16000, 1, false, kDiskFull},
        InjectCase{"size_limit_below_the_content_two_links", {}, 16000, 2, false, kDiskFull},
        // Below the copy's length but above the content's: written in place.
        InjectCase{"size_limit_below_the_copy", {}, 30000, 1, true, ""},
        InjectCase{"copy_no_space", {"-e", "inject=pwrite64:error=ENOSPC:when=1"}, -1, 1, true, ""},
        InjectCase{"copy_quota", {"-e", "inject=pwrite64:error=EDQUOT:when=1"}, -1, 1, true, ""},
        InjectCase{"copy_io_error", {"-e", "inject=pwrite64:error=EIO:when=1"}, -1, 1, false, kDiskFull},
        InjectCase{"copy_flush_no_space", {"-e", "inject=fsync:error=ENOSPC:when=1"}, -1, 1, true, ""},
        InjectCase{"copy_flush_io_error", {"-e", "inject=fsync:error=EIO:when=1"}, -1, 1, false, kDiskFull},
        InjectCase{"owner_cannot_be_given", {"-e", "inject=fchown:error=EPERM"}, -1, 1, true, ""},
        InjectCase{"move_aside_refused", {"-e", "inject=renameat2:error=EPERM:when=1"}, -1, 1, true, ""},
        InjectCase{"exchange_refused", {"-e", "inject=renameat2:error=EPERM:when=2"}, -1, 1, true, ""},
        InjectCase{"exchange_across_devices", {"-e", "inject=renameat2:error=EXDEV:when=2"}, -1, 1, true, ""},
        InjectCase{"exchange_over_a_mount_point", {"-e", "inject=renameat2:error=EBUSY:when=2"}, -1, 1, true, ""},
        InjectCase{"exchange_io_error", {"-e", "inject=renameat2:error=EIO:when=2"}, -1, 1, false,
                   message("エラー #-1 が発生しました")},
        // A file system that refuses the exchange: the copy removed, written in
        // place, and no plain rename tried.
        InjectCase{"no_exchange", {"-e", "inject=renameat2:error=EINVAL"}, -1, 1, true, ""},
        InjectCase{"no_exchange_rename_refused",
                   {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=renameat:error=EPERM"}, -1, 1,
                   true, ""},
        InjectCase{"in_place_io_error", {"-e", "inject=pwrite64:error=EIO:when=1"}, -1, 2, false, kDiskFull},
        InjectCase{"in_place_no_space", {"-e", "inject=pwrite64:error=ENOSPC:when=1"}, -1, 2, false, kDiskFull},
        InjectCase{"in_place_flush_io_error", {"-e", "inject=fsync:error=EIO:when=1"}, -1, 2, false, kDiskFull}),
    [](const auto& info) { return std::string(info.param.name); });

/// What `bytes` are of `font`: "the new content", "the original" or "a mix",
/// for a failure that names it rather than listing 40,000 bytes.
std::string content_of(const std::vector<std::uint8_t>& bytes, const Font& font) {
  if (bytes == font.new_bytes) return "the new content";
  if (bytes == font.old_bytes) return "the original";
  return "a mix";
}

/// Every signal whose default ends the process and that the save holds:
/// the numbers from 1 to SIGRTMAX, 32 and 33 (which the C library keeps for
/// itself) among them, but those no process can hold, the faults its own
/// instructions raise, those that only stop it, and those whose default is
/// to ignore or continue.
std::vector<int> held_signals() {
  constexpr int kLeftOut[] = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGTRAP, SIGSYS,
                              SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGCONT, SIGURG, SIGWINCH};
  std::vector<int> held;
  for (int number = 1; number <= SIGRTMAX; ++number) {
    if (std::find(std::begin(kLeftOut), std::end(kLeftOut), number) == std::end(kLeftOut)) {
      held.push_back(number);
    }
  }
  return held;
}

/// The signals that this process ignores or blocks, one bit per signal
/// from 1, as the kernel reports them: its children inherit both.
std::uint64_t ignored_or_blocked_here() {
  const std::string status = read_text("/proc/self/status");
  std::uint64_t mask = 0;
  for (const std::string field : {"\nSigIgn:", "\nSigBlk:"}) {
    const std::size_t at = status.find(field);
    if (at != std::string::npos) mask |= std::stoull(status.substr(at + field.size()), nullptr, 16);
  }
  return mask;
}

struct SignalStep {
  const char* name;
  int links;                     // 1: the replacing path; 2: in place
  const char* call;              // the call at which the signal arrives
  int when;                      // which of those calls
  const char* error;             // the failure strace gives that same call; "": none
  std::int64_t file_size_limit;  // -1: none
  bool put_back;                 // the write fails and the original is put back
  bool set_id;                   // a set-ID file of user 65534, converted by that user
};

void PrintTo(const SignalStep& c, std::ostream* os) { *os << c.name; }

class SaveSignalled : public ::testing::TestWithParam<SignalStep> {};

// Each signal that would end the process, arriving at one step of the save,
// waits until the file is whole and then ends the process as it would have:
// the new file (or, after a failed write, the original byte for byte),
// nothing beside it, the status of the signal. hanpat ignores SIGPIPE and
// SIGXFSZ from its start, so those two end nothing: the run ends as it
// would without them.
TEST_P(SaveSignalled, EndsTheProcessOnceTheFileIsWhole) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const SignalStep& c = GetParam();
  if (c.set_id) {
    if (std::string why = missing_root("run as another user"); !why.empty()) GTEST_SKIP() << why;
  }
  const std::vector<int> signals = held_signals();
  const std::uint64_t inherited = ignored_or_blocked_here();
  for (int number : signals) {
    ASSERT_EQ((inherited >> (number - 1)) & 1, 0u)
        << "the tests run with signal " << number
        << " ignored or blocked, which hanpat would inherit: run them from a plain shell";
  }
  const Font font;
  for (int number : signals) {
    SCOPED_TRACE("signal " + std::to_string(number) + ", " + strsignal(number));
    TempDir dir;
    const std::vector<std::string> names = lay_out(dir, font, c.links);
    if (c.set_id) {
      ASSERT_EQ(chown((dir / "F.pat").c_str(), 65534, 65534), 0);
      ASSERT_EQ(chmod((dir / "F.pat").c_str(), 06755), 0);
    }
    std::string inject = std::string("inject=") + c.call;
    if (*c.error != '\0') inject += std::string(":error=") + c.error;
    inject += ":signal=" + std::to_string(number) + ":when=" + std::to_string(c.when);
    RunResult r = run_program(HANPAT_BINARY, {"F"},
                              {.cwd = dir.path(),
                               .prefix = under_strace({"-e", inject.c_str()}),
                               .unprivileged = c.set_id,
                               .file_size_limit = c.file_size_limit,
                               // SIGQUIT, SIGABRT and SIGXCPU dump core where the
                               // limit allows, into the folder looked at.
                               .core_size_limit = 0});
    if (number == SIGPIPE || number == SIGXFSZ) {
      EXPECT_EQ(r.status, c.put_back ? 1 : 0);
      EXPECT_EQ(r.err, c.put_back ? kDiskFull : "");
    } else {
      EXPECT_EQ(r.status, 128 + number);
      EXPECT_EQ(r.err, "");
    }
    const char* const expected = c.put_back ? "the original" : "the new content";
    for (const std::string& file : names) {
      EXPECT_EQ(content_of(read_file(dir / file), font), expected) << file;
    }
    if (c.set_id) {
      EXPECT_EQ(status_of(dir / "F.pat").st_mode & 07777, 06755u);
    }
    EXPECT_EQ(dir.names(), names);
  }
}

// Ended at the step, unheld, the run would leave: the copy beside the file
// (its write, its flush), the old file under the copy's name (the switch),
// a file without its set-ID bits, which the write took (a set-ID file), a
// mix (a write cut short or failing part way) or the new content unflushed
// where the original was to be put back (a failing flush). After a write
// or flush in place that succeeds, or the put-back's one write, the file
// is whole already: there the test shows only that the signal still acts.
INSTANTIATE_TEST_SUITE_P(
    Held, SaveSignalled,
    ::testing::Values(
        SignalStep{"copy_write", 1, "pwrite64", 1, "", -1, false, false},
        SignalStep{"copy_flush", 1, "fsync", 1, "", -1, false, false},
        SignalStep{"switch", 1, "renameat2", 2, "", -1, false, false},
        SignalStep{"in_place_write", 2, "pwrite64", 1, "", -1, false, false},
        SignalStep{"in_place_write_of_a_set_id_file_AsRoot", 2, "pwrite64", 1, "", -1, false, true},
        SignalStep{"in_place_flush", 2, "fsync", 1, "", -1, false, false},
        // The limit lets the first write take 16,000 of the 20,016 bytes and
        // refuses the second, for the rest; the put-back is the third.
        SignalStep{"write_cut_short_by_a_size_limit", 2, "pwrite64", 1, "", 16000, true, false},
        SignalStep{"write_refused_by_a_size_limit", 2, "pwrite64", 2, "", 16000, true, false},
        SignalStep{"put_back", 2, "pwrite64", 3, "", 16000, true, false},
        SignalStep{"flush_failing", 2, "fsync", 1, "EIO", -1, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveSignalled, HangUpIgnoredAtStartStaysIgnored) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Font font;
  lay_out(dir, font);
  RunResult r = run_program(
      HANPAT_BINARY, {"F"},
      {.cwd = dir.path(), .prefix = under_strace({"-e", "inject=pwrite64:signal=HUP:when=1", "nohup"})});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(SaveSignalled, ClosedPipeOnStandardErrorGivesStatusOne) {
  // As a user's shell runs it: the reader is gone before hanpat reports.
  // The reader closes its end, then says so through a named pipe, for
  // which hanpat's side waits.
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "gone").c_str(), 0600), 0);
  std::vector<std::string> args = {
      "-c",
      "(read -r _ <\"$1\"; shift; exec \"$@\" missing 2>&1) | (exec <&-; echo >\"$1\"); "
      "echo \"${PIPESTATUS[0]}\"",
      "bash", dir / "gone"};
  for (const std::string& word : built_command(HANPAT_BINARY)) args.push_back(word);
  RunResult r = run_program("bash", args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
}

/// A step of the replacing save: a call, and the file its descriptor
/// leads to as `strace -y` shows it.
struct Step {
  const char* name;
  const char* call;
  enum { copy, folder, any } file;
  bool converted;  // the name holds the new file once a kill here has come
};

/// Which of its kind (counted from 1, as strace's when= counts) the first
/// call `step.call` on `step`'s file is in `log`, a trace of a run in `dir`
/// by `strace -f -y`; 0 when there is none.
int occurrence(const std::string& log, const Step& step, const std::string& dir) {
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find(std::string(step.call) + "(");
    if (call == std::string::npos || (call > 0 && line[call - 1] != ' ')) continue;
    ++count;
    const std::size_t open = line.find('<', call);
    const std::string file =
        open == std::string::npos ? "" : line.substr(open + 1, line.find('>', open) - open - 1);
    const bool copy = file.find("/.F.pat.hanpat-") != std::string::npos;
    const bool matches = step.file == Step::any || (step.file == Step::copy && copy) ||
                         (step.file == Step::folder && file == dir);
    if (matches) return count;
  }
  return 0;
}

// Killed at any step of a replacing save, a run leaves the old file or the
// new one under the name, never a mix, and beside it at most a hidden file
// named as no user's file is. Each step is found by the file it touches, in
// a first run's trace, so that the calls a C library makes do not move it.
TEST(SaveKilled, AtAnyStepLeavesTheOldFileOrTheNew) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const Step steps[] = {
      {"the copy's write", "pwrite64", Step::copy, false},
      {"the copy's flush", "fsync", Step::copy, false},
      {"the copy's close", "close", Step::copy, false},
      {"the exchange", "renameat2", Step::any, false},
      {"the old file's removal", "unlinkat", Step::any, true},
      {"the folder's flush", "fsync", Step::folder, true},
  };
  TempDir first;
  Font font;
  lay_out(first, font);
  TempDir logs;
  // strace shows a folder by the name the kernel has for it.
  char* resolved = realpath(first.path().c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string first_dir = resolved;
  std::free(resolved);
  RunResult traced = run_program(
      HANPAT_BINARY, {"F"},
      {.cwd = first.path(),
       .prefix = {"strace", "-f", "-y", "-e", "trace=pwrite64,fsync,close,renameat2,unlinkat", "-o",
                  logs / "trace"}});
  ASSERT_EQ(traced.status, 0) << traced.err;
  const std::string log = read_text(logs / "trace");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int when = occurrence(log, step, first_dir);
    ASSERT_GT(when, 0) << log;
    TempDir dir;
    lay_out(dir, font);
    const std::string inject =
        std::string("inject=") + step.call + ":signal=KILL:when=" + std::to_string(when);
    RunResult r = run_program(HANPAT_BINARY, {"F"},
                              {.cwd = dir.path(), .prefix = under_strace({"-e", inject.c_str()})});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(read_file(dir / "F.pat"), step.converted ? font.new_bytes : font.old_bytes);
    // Whatever a killed process leaves beside the font is hidden and named
    // as no user's file is.
    for (const std::string& name : dir.names()) {
      if (name != "F.pat") {
        EXPECT_EQ(name.rfind(".F.pat.hanpat-", 0), 0u) << name;
      }
    }
  }
}

TEST(SaveFolderFlush, FailingAfterTheRenameLeavesTheConvertedFile) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Font font;
  lay_out(dir, font);
  RunResult r = run_program(HANPAT_BINARY, {"F"},
                            {.cwd = dir.path(), .prefix = under_strace({"-e", "inject=fsync:error=EIO:when=2"})});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(SaveKeeps, PermissionBits) {
  TempDir dir;
  Font font;
  lay_out(dir, font);
  ASSERT_EQ(chmod((dir / "F.pat").c_str(), 0640), 0);
  RunResult r = run_program(HANPAT_BINARY, {dir / "F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  EXPECT_EQ(status_of(dir / "F.pat").st_mode & 07777, 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(SaveKeeps, SymbolicLinkAndConvertsItsTarget) {
  TempDir dir;
  Font font;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  write_file(dir / "real/T.pat", font.old_bytes);
  ASSERT_EQ(symlink("real/T.pat", (dir / "L.pat").c_str()), 0);
  RunResult r = run_program(HANPAT_BINARY, {"L"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(S_ISLNK(status_of(dir / "L.pat").st_mode));
  char target[64] = {};
  ASSERT_GT(readlink((dir / "L.pat").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "real/T.pat");
  EXPECT_EQ(read_file(dir / "real/T.pat"), font.new_bytes);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"L.pat", "real"}));
}

TEST(SaveKeeps, HardLinksTogether) {
  TempDir dir;
  Font font;
  lay_out(dir, font, 2);
  const ino_t inode = status_of(dir / "F.pat").st_ino;
  RunResult r = run_program(HANPAT_BINARY, {dir / "F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  EXPECT_EQ(read_file(dir / "F2.pat"), font.new_bytes);
  EXPECT_EQ(status_of(dir / "F.pat").st_ino, inode);
  EXPECT_EQ(status_of(dir / "F2.pat").st_nlink, 2u);
}

TEST(SaveKeepsAsRoot, ForeignOwnerOfAFileOursMayWrite) {
  if (std::string why = missing_root("give the file another owner"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Font font;
  lay_out(dir, font);
  ASSERT_EQ(chown((dir / "F.pat").c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod((dir / "F.pat").c_str(), 0666), 0);
  const ino_t inode = status_of(dir / "F.pat").st_ino;
  RunResult r = run_program(HANPAT_BINARY, {dir / "F"}, {.unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  struct stat st = status_of(dir / "F.pat");
  EXPECT_EQ(st.st_ino, inode);  // decided up front: written in place
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 12345u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(SaveKeepsAsRoot, FolderOursMayNotWriteIsConvertedInPlace) {
  if (std::string why = missing_root("run as another user"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Font font;
  ASSERT_EQ(mkdir((dir / "locked").c_str(), 0755), 0);
  write_file(dir / "locked/F.pat", font.old_bytes);
  ASSERT_EQ(chmod((dir / "locked/F.pat").c_str(), 0666), 0);
  ASSERT_EQ(chown((dir / "locked/F.pat").c_str(), 65534, 65534), 0);
  const ino_t inode = status_of(dir / "locked/F.pat").st_ino;
  RunResult r = run_program(HANPAT_BINARY, {dir / "locked/F"}, {.unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "locked/F.pat"), font.new_bytes);
  EXPECT_EQ(status_of(dir / "locked/F.pat").st_ino, inode);
}

TEST(SaveLongNames, PathJustUnderTheLimitIsConverted) {
  TempDir dir;
  Font font(4000);
  // Folders of 250 bytes each up to a path of about 4,090 bytes.
  std::string path = dir.path();
  const std::string folder(250, 'd');
  while (path.size() + 1 + folder.size() + 1 + 30 < 4090) {
    path += "/" + folder;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  const std::string leaf(4090 - path.size() - 1 - 4, 'f');
  const std::string file = path + "/" + leaf + ".pat";
  ASSERT_GE(file.size(), 4085u);
  ASSERT_LT(file.size(), 4096u);
  write_file(file, font.old_bytes);
  RunResult r = run_program(HANPAT_BINARY, {path + "/" + leaf});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(file), font.new_bytes);
  // Nothing beside it.
  RunResult listing = run_program("ls", {"-A", path});
  EXPECT_EQ(listing.out, leaf + ".pat\n");
}

TEST(SaveKinds, PipeIsRefusedAtOnceAsHavingNoLength) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "F.pat").c_str(), 0644), 0);
  // A run that waited for a writer would be ended by timeout with 124.
  RunResult r = run_program(HANPAT_BINARY, {"F"}, {.cwd = dir.path(), .prefix = {"timeout", "10"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message("メモリが足りません"));
}

// Between the load and the save, the name is swapped for a symbolic link to
// a file that the running user owns (as when root converts fonts in a folder
// another user may write): the linked file is never written or replaced.
TEST(SaveSwapped, NameSwappedForALinkLeavesTheLinkedFileAlone) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Font font;
  lay_out(dir, font);
  const std::vector<std::uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  TempDir elsewhere;
  write_file(elsewhere / "victim", secret);
  ASSERT_EQ(chmod((elsewhere / "victim").c_str(), 0600), 0);
  const struct stat before = status_of(elsewhere / "victim");

  // The load done and the save begun (its first ioctl reads the folder's
  // flags), the run is stopped; the name is swapped then.
  TracedRun run = start_traced(HANPAT_BINARY, {"F"}, {.cwd = dir.path()}, stop_at("ioctl", 1));
  const bool held = wait_until_stopped(run);
  if (held) {
    EXPECT_EQ(rename((dir / "F.pat").c_str(), (dir / "F.old").c_str()), 0);
    EXPECT_EQ(symlink((elsewhere / "victim").c_str(), (dir / "F.pat").c_str()), 0);
  }
  resume(run);
  RunResult r = finish(run);
  ASSERT_TRUE(held) << "the run never began its save";

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kAccess);
  EXPECT_EQ(read_file(elsewhere / "victim"), secret);
  const struct stat after = status_of(elsewhere / "victim");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_TRUE(S_ISLNK(status_of(dir / "F.pat").st_mode));
  EXPECT_EQ(read_file(dir / "F.old"), font.old_bytes);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"F.old", "F.pat"}));
  EXPECT_EQ(elsewhere.names(), std::vector<std::string>{"victim"});
}

class ConcurrentRuns : public ::testing::TestWithParam<int> {};

// The first run is held up before it writes; a second, started meanwhile,
// waits for it and then finds the file narrow: it writes nothing, both end
// with 0 and the file is converted exactly once.
TEST_P(ConcurrentRuns, SecondRunWaitsForTheFirstAndFindsTheFileNarrow) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const int links = GetParam();
  TempDir dir;
  Font font(65279);
  const std::vector<std::string> names = lay_out(dir, font, links);
  // The first run is stopped at its first write, its lock held; the
  // second is let go on once it asks for the lock, which it cannot have
  // before the first has ended.
  TracedRun first = start_traced(HANPAT_BINARY, {"F"}, {.cwd = dir.path()},
                                 stop_at("write,pwrite64", 1));
  const bool first_held = wait_until_stopped(first);
  TracedRun second =
      start_traced(HANPAT_BINARY, {names.back().substr(0, names.back().size() - 4)},
                   {.cwd = dir.path()}, {"-e", "trace=flock,write,pwrite64,renameat,renameat2"});
  const bool second_waits = first_held && wait_for_trace(second, "flock(");
  resume(first);
  RunResult first_result = finish(first);
  RunResult second_result = finish(second);
  ASSERT_TRUE(first_held) << "the first run never wrote";
  EXPECT_TRUE(second_waits) << "the second run never asked for the lock";
  EXPECT_EQ(first_result.status, 0);
  EXPECT_EQ(second_result.status, 0);
  EXPECT_EQ(second_result.err, "");
  // It wrote nothing at all.
  EXPECT_EQ(second.traced.find("write"), std::string::npos);
  EXPECT_EQ(second.traced.find("rename"), std::string::npos);
  for (const std::string& name : names) EXPECT_EQ(read_file(dir / name), font.new_bytes) << name;
  EXPECT_EQ(dir.names(), names);
}

// Runs started together, with nothing to hold any of them up: every round
// ends with every status 0 and the file converted exactly once.
TEST_P(ConcurrentRuns, ManyRoundsConvertExactlyOnce) {
  const int links = GetParam();
  Font font(65279);
  for (int runs : {2, 3}) {
    for (int round = 0; round < 100; ++round) {
      SCOPED_TRACE(std::to_string(runs) + " runs, round " + std::to_string(round));
      TempDir dir;
      const std::vector<std::string> names = lay_out(dir, font, links);
      std::vector<Running> started;
      for (int i = 0; i < runs; ++i) {
        const std::string& name = names[static_cast<std::size_t>(i) % names.size()];
        started.push_back(start_program(HANPAT_BINARY, {name}, {.cwd = dir.path()}));
      }
      for (Running& run : started) {
        RunResult r = finish(run);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
      }
      bool exact = true;
      for (const std::string& name : names) exact = exact && read_file(dir / name) == font.new_bytes;
      EXPECT_TRUE(exact);
      EXPECT_EQ(dir.names(), names);
      if (!exact) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ConcurrentRuns, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "_link"; });

}  // namespace
}  // namespace hanpat::testing
