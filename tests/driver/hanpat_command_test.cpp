// The built command on real files in a child process: exact bytes of both
// streams, of the file, and the exit status.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fake_test.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

const std::string kHanpat = HANPAT_BINARY;

RunResult hanpat(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(kHanpat, args, options);
}

TEST(HanpatCommand, NoArgumentPrintsTheUsageLine) {
  RunResult r = hanpat({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Usage: hanpat <file[.pat]>");
  EXPECT_EQ(r.err, "");
}

TEST(HanpatCommand, WorkedExampleWithTheDefaultExtension) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(dir / "FONT.pat", file);
  RunResult r = hanpat({"FONT"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::vector<std::uint8_t> after = read_file(dir / "FONT.pat");
  ASSERT_EQ(after.size(), 96u);
  EXPECT_EQ(after, narrowed(file));
  // Bytes 64 to 95 still hold the old data d32 to d63.
  EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 64, after.end()),
            std::vector<std::uint8_t>(file.begin() + 64, file.end()));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"FONT.pat"});
}

TEST(HanpatCommand, DotInTheFolderPartMeansNoExtension) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "fonts.d").c_str(), 0755), 0);
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / "fonts.d/FONT", file);
  RunResult r = hanpat({"fonts.d/FONT"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "fonts.d/FONT"), narrowed(file));
  EXPECT_FALSE(exists(dir / "fonts.d/FONT.pat"));
}

TEST(HanpatCommand, AlreadyNarrowFileIsNotWritten) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(64);
  file[18] = 8;
  write_file(dir / "N.pat", file);
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "N.pat").c_str(), old_times, 0), 0);
  RunResult r = hanpat({dir / "N"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "N.pat"), file);
  struct stat st;
  ASSERT_EQ(stat((dir / "N.pat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST(HanpatCommand, MissingFileIsReportedAndNothingCreated) {
  TempDir dir;
  RunResult r = hanpat({"MISSING"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"MISSING.pat\"" + message("が見つかりません"));
  EXPECT_TRUE(dir.names().empty());
}

TEST(HanpatCommand, ReadOnlyFileIsRefusedForAnUnprivilegedUser) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / "RO.pat", file);
  ASSERT_EQ(chmod((dir / "RO.pat").c_str(), 0444), 0);
  RunResult r = hanpat({dir / "RO.pat"}, {.unprivileged = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"" + (dir / "RO.pat") + "\"" + message("はアクセスできません"));
  EXPECT_EQ(read_file(dir / "RO.pat"), file);
}

TEST(HanpatCommand, UnreadableFileIsRefused) {
  TempDir dir;
  write_file(dir / "NR.pat", wide_pattern(64));
  ASSERT_EQ(chmod((dir / "NR.pat").c_str(), 0200), 0);
  RunResult r = hanpat({"NR.pat"}, {.cwd = dir.path(), .unprivileged = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"NR.pat\"" + message("はアクセスできません"));
}

TEST(HanpatCommand, FolderIsRefusedAsAccessDenied) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "D.pat").c_str(), 0755), 0);
  RunResult r = hanpat({"D"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"D.pat\"" + message("はアクセスできません"));
}

TEST(HanpatCommand, SizeLimit) {
  TempDir dir;
  std::vector<std::uint8_t> largest = wide_pattern(65279);
  write_file(dir / "L.pat", largest);
  RunResult r = hanpat({"L"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "L.pat"), narrowed(largest));

  std::vector<std::uint8_t> too_large = wide_pattern(65280);
  write_file(dir / "T.pat", too_large);
  r = hanpat({"T"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("メモリが足りません"));
  EXPECT_EQ(read_file(dir / "T.pat"), too_large);
}

TEST(HanpatCommand, ShortFileHasABadHeader) {
  TempDir dir;
  for (std::size_t size : {0, 1, 31}) {
    std::vector<std::uint8_t> file(size, 0x10);
    write_file(dir / "S.pat", file);
    RunResult r = hanpat({"S.pat"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.out, "") << size;
    EXPECT_EQ(r.err, message("ファイルのヘッダが不正です")) << size;
    EXPECT_EQ(read_file(dir / "S.pat"), file) << size;
  }
}

TEST(HanpatCommand, LongNamesAreSaved) {
  TempDir dir;
  const std::string name = std::string(120, 'n') + ".pat";
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / name, file);
  RunResult r = hanpat({dir / name});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / name), narrowed(file));
}

TEST(HanpatCommand, ExtraArgumentsAreIgnored) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / "A.pat", file);
  RunResult r = hanpat({"A", "B", "-x"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "A.pat"), narrowed(file));
  EXPECT_FALSE(exists(dir / "B.pat"));
}

}  // namespace
}  // namespace hanpat::testing
