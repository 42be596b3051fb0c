// The save of the built command on real files: failures injected by the
// kernel (a file-size limit) or by strace leave the original byte for byte
// with nothing beside it; a process killed at any step leaves the old file or
// the new one, never a mix; and a conversion keeps what users see of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fake_test.h"
#include "support/needs.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {


/// A wide file and what a conversion leaves of it.
struct Font {
  std::vector<std::uint8_t> old_bytes = wide_pattern(4000);
  std::vector<std::uint8_t> new_bytes = narrowed(old_bytes);
};

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

struct InjectCase {
  const char* name;
  std::vector<std::string> strace;  // strace's options; empty: a file-size limit instead
  std::string err;                  // standard error after "F.pat" is refused
};

void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

class SaveFailureTest : public ::testing::TestWithParam<InjectCase> {};

TEST_P(SaveFailureTest, LeavesTheOriginalAndNothingBesideIt) {
  const InjectCase& c = GetParam();
  if (std::string why = c.strace.empty() ? "" : missing_program("strace", "strace"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  Font font;
  write_file(dir / "F.pat", font.old_bytes);
  RunOptions options{.cwd = dir.path()};
  if (c.strace.empty()) {
    options.file_size_limit = 1000;  // below the file's 4,000 bytes
  } else {
    options.prefix = {"strace", "-f", "-o", "/dev/null"};
    options.prefix.insert(options.prefix.end(), c.strace.begin(), c.strace.end());
  }
  RunResult r = run_program(HANPAT_BINARY, {"F"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(read_file(dir / "F.pat"), font.old_bytes);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

INSTANTIATE_TEST_SUITE_P(
    Injected, SaveFailureTest,
    ::testing::Values(
        InjectCase{"file_size_limit", {}, message("ディスクがいっぱいです")},
        InjectCase{"write_no_space", {"-e", "inject=write:error=ENOSPC:when=1"},
                   message("ディスクがいっぱいです")},
        InjectCase{"write_io_error", {"-e", "inject=write:error=EIO:when=1"},
                   message("ディスクがいっぱいです")},
        InjectCase{"flush_io_error", {"-e", "inject=fsync:error=EIO:when=1"},
                   message("ディスクがいっぱいです")},
        InjectCase{"rename_refused", {"-e", "inject=rename:error=EACCES"},
                   "\"F.pat\"" + message("はアクセスできません")},
        InjectCase{"rename_other_device", {"-e", "inject=rename:error=EXDEV"},
                   message("エラー #17 が発生しました")},
        InjectCase{"owner_of_new_file_failing", {"-e", "inject=fchown:error=EIO"},
                   message("エラー #-1 が発生しました")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveKilled, AtAnyStepLeavesTheOldFileOrTheNew) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const char* const steps[] = {"write:when=1", "fsync:when=1", "close:when=4", "rename:when=1",
                               "fsync:when=2"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    TempDir dir;
    Font font;
    write_file(dir / "F.pat", font.old_bytes);
    const std::string inject = std::string("inject=") + step + ":signal=KILL";
    RunResult r = run_program(HANPAT_BINARY, {"F"},
                              {.cwd = dir.path(), .prefix = {"strace", "-f", "-o", "/dev/null", "-e", inject}});
    EXPECT_NE(r.status, 0);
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
  write_file(dir / "F.pat", font.old_bytes);
  RunResult r = run_program(HANPAT_BINARY, {"F"},
                            {.cwd = dir.path(),
                             .prefix = {"strace", "-f", "-o", "/dev/null", "-e", "inject=fsync:error=EIO:when=2"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(SaveKeeps, PermissionBits) {
  TempDir dir;
  Font font;
  write_file(dir / "F.pat", font.old_bytes);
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
  write_file(dir / "A.pat", font.old_bytes);
  ASSERT_EQ(link((dir / "A.pat").c_str(), (dir / "B.pat").c_str()), 0);
  const ino_t inode = status_of(dir / "A.pat").st_ino;
  RunResult r = run_program(HANPAT_BINARY, {dir / "A"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "A.pat"), font.new_bytes);
  EXPECT_EQ(read_file(dir / "B.pat"), font.new_bytes);
  EXPECT_EQ(status_of(dir / "A.pat").st_ino, inode);
  EXPECT_EQ(status_of(dir / "B.pat").st_nlink, 2u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.pat", "B.pat"}));
}

TEST(SaveKeepsAsRoot, ForeignOwnerOfAFileOursMayWrite) {
  if (std::string why = missing_root("give the file another owner"); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  Font font;
  write_file(dir / "F.pat", font.old_bytes);
  ASSERT_EQ(chown((dir / "F.pat").c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod((dir / "F.pat").c_str(), 0666), 0);
  RunResult r = run_program(HANPAT_BINARY, {dir / "F"}, {.unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
  struct stat st = status_of(dir / "F.pat");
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
  const ino_t inode = status_of(dir / "locked/F.pat").st_ino;
  RunResult r = run_program(HANPAT_BINARY, {dir / "locked/F"}, {.unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "locked/F.pat"), font.new_bytes);
  EXPECT_EQ(status_of(dir / "locked/F.pat").st_ino, inode);
}

}  // namespace
}  // namespace hanpat::testing
