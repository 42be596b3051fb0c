// The built command on real files in a child process, the same on every
// host: exact bytes of both streams, of the file, and the exit status. What
// only one host has is in hanpat_command_linux_test.cpp and
// hanpat_command_win32_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/scenarios.h"
#include "support/command.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

namespace fs = std::filesystem;

class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, LeaveWhatTheUserSees) {
  const Scenario& s = GetParam();
  TempDir dir;
  // A time of change long past, which any write would make new.
  fs::file_time_type old_time{};
  if (s.leaf != nullptr) {
    write_file(dir / s.leaf, s.bytes);
    old_time = fs::last_write_time(dir / s.leaf) - std::chrono::hours(24 * 365);
    fs::last_write_time(dir / s.leaf, old_time);
    // On Windows the read-only attribute, on Linux the mode, which root
    // passes by: the run is then another user's (below).
    if (s.read_only) {
      fs::permissions(dir / s.leaf,
                      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
  }
  RunOptions options{.cwd = dir.path()};
#ifndef _WIN32
  options.unprivileged = s.read_only;
#endif
  const RunResult r = hanpat(s.args, options);
  Ran ran{r.status, r.out, r.err};
  if (s.leaf != nullptr && exists(dir / s.leaf)) {
    ran.file = read_file(dir / s.leaf);
    ran.written = fs::last_write_time(dir / s.leaf) != old_time;
    if (s.read_only) fs::permissions(dir / s.leaf, fs::perms::owner_write, fs::perm_options::add);
  }
  ran.names = dir.names();
  check(s, ran);
}

INSTANTIATE_TEST_SUITE_P(OnRealFiles, Scenarios, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.name; });

// The search for a dot covers the whole path, so the one in "fonts.d" is enough to keep ".pat"
// from being added to FONT.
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

// The folder has the full name with its extension, so it is found; the message must be the one for
// access, not the one for a missing file.
TEST(HanpatCommand, FolderIsRefusedAsAccessDenied) {
  TempDir dir;
  ASSERT_TRUE(fs::create_directory(dir / "D.pat"));
  RunResult r = hanpat({"D"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"D.pat\"" + message("はアクセスできません"));
}

TEST(HanpatCommand, SizeLimit) {
  TempDir dir;
  // 65279 bytes is the largest size that loads; one more, 65280 or 0xFF00, is refused as out of
  // memory. That message carries no file name, and the refused file must stay as it was.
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
  // Extending the file keeps its first 64 bytes, a pattern that would load by itself, so only the
  // full length can cause the refusal.
  fs::resize_file(dir / "HUGE.pat", (std::uintmax_t{1} << 32) + 64);
  RunResult r = hanpat({"HUGE"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("メモリが足りません"));
  // Compares the size alone; reading the content back would take more than 4 GiB of memory.
  EXPECT_EQ(fs::file_size(dir / "HUGE.pat"), (std::uintmax_t{1} << 32) + 64);
}

TEST(HanpatCommand, LongNamesAreSaved) {
  TempDir dir;
  // The name has 124 characters, and the folder's path comes on top of that when the program is
  // called. Loading and saving both have to manage it.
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
  // Only the first argument is used. No B.pat exists, so treating "B" as a second file would end
  // with status 1 in place of 0.
  RunResult r = hanpat({"A", "B", "-x"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "A.pat"), narrowed(file));
  EXPECT_FALSE(exists(dir / "B.pat"));
}

TEST(HanpatCommand, NameWithAWildcardIsTakenAsItIs) {
  // Nothing expands "*.pat" (no shell here, and the Windows run-time
  // does not either), and no file has that name.
  TempDir dir;
  // This file would match the pattern if something expanded it, and the last check would then find
  // it changed.
  write_file(dir / "A.pat", wide_pattern(64));
  RunResult r = hanpat({"*.pat"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"*.pat\"" + message("が見つかりません"));
  EXPECT_EQ(read_file(dir / "A.pat"), wide_pattern(64));
}

}  // namespace
}  // namespace hanpat::testing
