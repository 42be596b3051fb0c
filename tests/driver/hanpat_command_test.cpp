// The built command on real files in a child process, the same on every
// host: exact bytes of both streams, of the file, and the exit status. What
// only one host has is in hanpat_command_linux_test.cpp and
// hanpat_command_win32_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

namespace fs = std::filesystem;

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
  ASSERT_TRUE(fs::create_directory(dir / "fonts.d"));
  const std::string name = std::string("fonts.d") + kSeparator + "FONT";
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / name, file);
  RunResult r = hanpat({name}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / name), narrowed(file));
  EXPECT_FALSE(exists(dir / (name + ".pat")));
}

TEST(HanpatCommand, AlreadyNarrowFileIsNotWritten) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(64);
  file[18] = 8;
  write_file(dir / "N.pat", file);
  const fs::file_time_type old_time =
      fs::last_write_time(dir / "N.pat") - std::chrono::hours(24 * 365);
  fs::last_write_time(dir / "N.pat", old_time);
  RunResult r = hanpat({dir / "N"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "N.pat"), file);
  EXPECT_EQ(fs::last_write_time(dir / "N.pat"), old_time);
}

TEST(HanpatCommand, MissingFileIsReportedAndNothingCreated) {
  TempDir dir;
  RunResult r = hanpat({"MISSING"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"MISSING.pat\"" + message("が見つかりません"));
  EXPECT_TRUE(dir.names().empty());
}

TEST(HanpatCommand, FolderIsRefusedAsAccessDenied) {
  TempDir dir;
  ASSERT_TRUE(fs::create_directory(dir / "D.pat"));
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

TEST(HanpatCommand, FileOfMoreThanFourGibibytesIsTooLarge) {
  // 4 GiB + 64 bytes, most of it a hole: a length cut to 32 bits would be
  // 64 and load.
  TempDir dir;
  write_file(dir / "HUGE.pat", wide_pattern(64));
  fs::resize_file(dir / "HUGE.pat", (std::uintmax_t{1} << 32) + 64);
  RunResult r = hanpat({"HUGE"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("メモリが足りません"));
  EXPECT_EQ(fs::file_size(dir / "HUGE.pat"), (std::uintmax_t{1} << 32) + 64);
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

TEST(HanpatCommand, NameWithAWildcardIsTakenAsItIs) {
  // Nothing expands "*.pat" (no shell here, and the Windows run-time
  // does not either), and no file has that name.
  TempDir dir;
  write_file(dir / "A.pat", wide_pattern(64));
  RunResult r = hanpat({"*.pat"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"*.pat\"" + message("が見つかりません"));
  EXPECT_EQ(read_file(dir / "A.pat"), wide_pattern(64));
}

}  // namespace
}  // namespace hanpat::testing
