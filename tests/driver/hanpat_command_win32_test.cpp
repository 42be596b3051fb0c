// hanpat.exe on real files, started as a child process with its streams in
// files: exact bytes of both streams, of the file, and the exit status.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_test.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

const std::string kHanpat = HANPAT_BINARY;

RunResult hanpat(const std::vector<std::string>& args, const std::string& cwd = "") {
  return run_program(kHanpat, args, {.cwd = cwd});
}

TEST(HanpatExe, NoArgumentPrintsTheUsageLine) {
  RunResult r = hanpat({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Usage: hanpat <file[.pat]>");
  EXPECT_EQ(r.err, "");
}

TEST(HanpatExe, WorkedExampleWithTheDefaultExtension) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(dir / "FONT.pat", file);
  RunResult r = hanpat({"FONT"}, dir.path());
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

TEST(HanpatExe, BackslashPathWithADotOnlyInTheFolderPart) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir / "fonts.d").c_str(), nullptr));
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / "fonts.d\\FONT", file);
  RunResult r = hanpat({"fonts.d\\FONT"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "fonts.d\\FONT"), narrowed(file));
  EXPECT_FALSE(exists(dir / "fonts.d\\FONT.pat"));
}

TEST(HanpatExe, MissingFileIsReportedAndNothingCreated) {
  TempDir dir;
  RunResult r = hanpat({"MISSING"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"MISSING.pat\"" + sjis("が見つかりません") + "\x2e\x07\x0a\x0d");
  EXPECT_TRUE(dir.names().empty());
}

TEST(HanpatExe, FileOfTheLargestSizeIsConvertedOneByteMoreIsTooLarge) {
  TempDir dir;
  std::vector<std::uint8_t> largest = wide_pattern(65279);
  write_file(dir / "L.pat", largest);
  RunResult r = hanpat({"L"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "L.pat"), narrowed(largest));

  std::vector<std::uint8_t> too_large = wide_pattern(65280);
  write_file(dir / "T.pat", too_large);
  r = hanpat({"T"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("メモリが足りません"));
  EXPECT_EQ(read_file(dir / "T.pat"), too_large);
}

TEST(HanpatExe, FileOfMoreThanFourGibibytesIsTooLarge) {
  // 4 GiB + 64 bytes: a length cut to 32 bits would be 64 and load.
  TempDir dir;
  HANDLE h = CreateFileA((dir / "HUGE.pat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  std::vector<std::uint8_t> head = wide_pattern(64);
  ASSERT_TRUE(WriteFile(h, head.data(), 64, &written, nullptr));
  LARGE_INTEGER end;
  end.QuadPart = (std::int64_t{1} << 32) + 64;
  ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);

  RunResult r = hanpat({"HUGE"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, message("メモリが足りません"));
}

TEST(HanpatExe, ShortFileHasABadHeader) {
  TempDir dir;
  for (std::size_t size : {0, 1, 31}) {
    std::vector<std::uint8_t> file(size, 0x10);
    write_file(dir / "S.pat", file);
    RunResult r = hanpat({"S.pat"}, dir.path());
    EXPECT_EQ(r.status, 1) << size;
    EXPECT_EQ(r.out, "") << size;
    EXPECT_EQ(r.err, message("ファイルのヘッダが不正です")) << size;
    EXPECT_EQ(read_file(dir / "S.pat"), file) << size;
  }
}

/// A way in which Windows refuses hanpat the file F.pat.
struct RefusalCase {
  const char* name;
  DWORD attributes;  // given to F.pat; 0: none
  DWORD held_access;  // of a handle the test holds on F.pat meanwhile; 0: none
  DWORD held_share;
  bool byte_lock;  // the held handle locks the file's bytes
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedFile : public ::testing::TestWithParam<RefusalCase> {};

// Each refusal is access denied on the one name and leaves the file, and
// only the file, as it was.
TEST_P(RefusedFile, IsReportedAsAccessDeniedAndLeftIntact) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "F.pat";
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(path, file);
  if (c.attributes != 0) {
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), c.attributes));
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (c.held_access != 0) {
    held = CreateFileA(path.c_str(), c.held_access, c.held_share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
  OVERLAPPED whole{};
  if (c.byte_lock) {
    ASSERT_TRUE(LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 96, 0,
                           &whole));
  }

  RunResult r = hanpat({"F"}, dir.path());

  if (c.byte_lock) UnlockFileEx(held, 0, 96, 0, &whole);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"F.pat\"" + message("はアクセスできません"));
  EXPECT_EQ(read_file(path), file);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RefusedFile,
    ::testing::Values(
        // Refused when the save opens it for writing.
        RefusalCase{"read_only_attribute", FILE_ATTRIBUTE_READONLY, 0, 0, false},
        RefusalCase{"held_open_for_reading", 0, GENERIC_READ, FILE_SHARE_READ, false},
        // Refused before anything is read.
        RefusalCase{"held_open_exclusively", 0, GENERIC_READ | GENERIC_WRITE, 0, false},
        RefusalCase{"bytes_locked", 0, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(HanpatExe, FolderIsRefusedAsAccessDenied) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir / "D.pat").c_str(), nullptr));
  RunResult r = hanpat({"D"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"D.pat\"" + message("はアクセスできません"));
}

TEST(HanpatExe, NameWithAWildcardIsNotFound) {
  // The run-time gives "*.pat" through unexpanded, and Windows takes no
  // '*' in a name.
  TempDir dir;
  write_file(dir / "A.pat", wide_pattern(64));
  RunResult r = hanpat({"*.pat"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"*.pat\"" + message("が見つかりません"));
  EXPECT_EQ(read_file(dir / "A.pat"), wide_pattern(64));
}

}  // namespace
}  // namespace hanpat::testing
