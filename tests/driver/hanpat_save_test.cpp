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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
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
  std::vector<std::string> prefix = {"strace", "-f", "-o", "/dev/null"};
  prefix.insert(prefix.end(), options.begin(), options.end());
  return prefix;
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
        InjectCase{"exchange_refused", {"-e", "inject=renameat2:error=EPERM"}, -1, 1, true, ""},
        InjectCase{"exchange_across_devices", {"-e", "inject=renameat2:error=EXDEV"}, -1, 1, true, ""},
        InjectCase{"exchange_over_a_mount_point", {"-e", "inject=renameat2:error=EBUSY"}, -1, 1, true, ""},
        InjectCase{"exchange_io_error", {"-e", "inject=renameat2:error=EIO"}, -1, 1, false,
                   message("エラー #-1 が発生しました")},
        // A file system that cannot exchange: the name looked at, then renamed over.
        InjectCase{"no_exchange", {"-e", "inject=renameat2:error=EINVAL"}, -1, 1, true, ""},
        InjectCase{"no_exchange_rename_refused",
                   {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=renameat:error=EPERM"}, -1, 1,
                   true, ""},
        InjectCase{"in_place_io_error", {"-e", "inject=pwrite64:error=EIO:when=1"}, -1, 2, false, kDiskFull},
        InjectCase{"in_place_no_space", {"-e", "inject=pwrite64:error=ENOSPC:when=1"}, -1, 2, false, kDiskFull},
        InjectCase{"in_place_flush_io_error", {"-e", "inject=fsync:error=EIO:when=1"}, -1, 2, false, kDiskFull}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
  const char* step;  // the call at which the signal arrives
  int links;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.step << ", " << c.links << " links"; }

class SaveSignalled : public ::testing::TestWithParam<SignalCase> {};

// An interrupt, a hang-up or a termination that arrives while the file is
// being saved waits until the file is whole, then ends the process as it
// would have: the new file, nothing beside it, the status of the signal.
TEST_P(SaveSignalled, EndsTheProcessOnceTheFileIsWhole) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const SignalCase& c = GetParam();
  for (const auto& [name, number] : {std::pair{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    Font font;
    const std::vector<std::string> names = lay_out(dir, font, c.links);
    const std::string inject = std::string("inject=") + c.step + ":signal=" + name + ":when=1";
    RunResult r = run_program(HANPAT_BINARY, {"F"},
                              {.cwd = dir.path(), .prefix = under_strace({"-e", inject.c_str()})});
    EXPECT_EQ(r.status, 128 + number);
    EXPECT_EQ(r.err, "");
    for (const std::string& file : names) EXPECT_EQ(read_file(dir / file), font.new_bytes) << file;
    EXPECT_EQ(dir.names(), names);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveSignalled,
                         ::testing::Values(SignalCase{"pwrite64", 1}, SignalCase{"fsync", 1},
                                           SignalCase{"renameat2", 1}, SignalCase{"pwrite64", 2},
                                           SignalCase{"fsync", 2}),
                         [](const auto& info) {
                           return std::string(info.param.step) + "_" +
                                  std::to_string(info.param.links) + "_link";
                         });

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
  std::vector<std::string> args = {
      "-c", "(sleep 0.3; exec \"$@\" missing 2>&1) | true; echo \"${PIPESTATUS[0]}\"", "bash"};
  for (const std::string& word : built_command(HANPAT_BINARY)) args.push_back(word);
  RunResult r = run_program("bash", args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n");
}

TEST(SaveKilled, AtAnyStepLeavesTheOldFileOrTheNew) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  // The copy's write, flush and close, the exchange, the old file's
  // removal, the folder's flush.
  const char* const steps[] = {"pwrite64:when=1",  "fsync:when=1",    "close:when=3",
                               "renameat2:when=1", "unlinkat:when=1", "fsync:when=2"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    TempDir dir;
    Font font;
    lay_out(dir, font);
    const std::string inject = std::string("inject=") + step + ":signal=KILL";
    RunResult r = run_program(HANPAT_BINARY, {"F"},
                              {.cwd = dir.path(), .prefix = under_strace({"-e", inject.c_str()})});
    EXPECT_EQ(r.status, 128 + SIGKILL);
    std::vector<std::uint8_t> after = read_file(dir / "F.pat");
    EXPECT_TRUE(after == font.old_bytes || after == font.new_bytes);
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

/// Waits until another process holds the lock on `path`, as hanpat does
/// from its load until its save is done; gives up after 1.5 seconds (a
/// command that takes no lock never holds one).
void wait_for_lock(const std::string& path) {
  for (int i = 0; i < 75; ++i) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) close(fd);
    if (held) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
  // flags), the run waits a second; the name is swapped then.
  Running run = start_program(
      HANPAT_BINARY, {"F"},
      {.cwd = dir.path(), .prefix = under_strace({"-e", "inject=ioctl:delay_exit=1000000:when=1"})});
  wait_for_lock(dir / "F.pat");
  ASSERT_EQ(rename((dir / "F.pat").c_str(), (dir / "F.old").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (dir / "F.pat").c_str()), 0);
  RunResult r = finish(run);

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
  Running first = start_program(
      HANPAT_BINARY, {"F"},
      {.cwd = dir.path(), .prefix = under_strace({"-e", "inject=write,pwrite64:delay_enter=3000000:when=1"})});
  wait_for_lock(dir / "F.pat");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TempDir logs;
  const auto started = std::chrono::steady_clock::now();
  Running second = start_program(
      HANPAT_BINARY, {names.back().substr(0, names.back().size() - 4)},
      {.cwd = dir.path(),
       .prefix = {"strace", "-f", "-o", logs / "second", "-e", "trace=write,pwrite64,renameat,renameat2"}});
  RunResult second_result = finish(second);
  // The first run is held up for 3 seconds from its first write: a second
  // run that waited for it took well over one.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1))
      << "the second run ended while the first was still saving";
  RunResult first_result = finish(first);
  EXPECT_EQ(first_result.status, 0);
  EXPECT_EQ(second_result.status, 0);
  EXPECT_EQ(second_result.err, "");
  // It wrote nothing at all.
  EXPECT_EQ(read_text(logs / "second").find("write"), std::string::npos);
  EXPECT_EQ(read_text(logs / "second").find("rename"), std::string::npos);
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
