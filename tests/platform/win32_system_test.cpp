// The Win32 services on real files: the MS-DOS failure numbers that the
// calls give, and files opened, written and read as the file access needs.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "support/process.h"

namespace hanpat::platform {
namespace {

using hanpat::testing::read_file;
using hanpat::testing::TempDir;
using hanpat::testing::write_file;

/// Opens `path` as another program would, for the test's whole case.
HANDLE hold(const std::string& path, DWORD access, DWORD share) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

struct FailureCase {
  const char* name;
  const char* target;  // inside the case's folder, which holds the file F.pat and the folder D
  Outcome (System::*call)(const char*);
  int failure;
  std::function<HANDLE(const std::string& file)> setup = nullptr;  // a handle to close after
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Win32Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Win32Failure, GivesTheMsDosNumber) {
  const FailureCase& c = GetParam();
  TempDir dir;
  write_file(dir / "F.pat", {1, 2, 3});
  ASSERT_TRUE(CreateDirectoryA((dir / "D").c_str(), nullptr));
  HANDLE held = c.setup ? c.setup(dir / "F.pat") : nullptr;
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  Outcome got = (system().*c.call)((dir / c.target).c_str());

  if (held != nullptr) CloseHandle(held);
  SetFileAttributesA((dir / "F.pat").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(got.failure, c.failure);
  EXPECT_EQ(got.value, -1);
  EXPECT_EQ(read_file(dir / "F.pat"), (std::vector<std::uint8_t>{1, 2, 3}));
}

HANDLE make_read_only(const std::string& file) {
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
  return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Win32Failure,
    ::testing::Values(
        FailureCase{"missing_file", "G.pat", &System::open_read, kFileNotFound},
        FailureCase{"missing_folder", "E\\F.pat", &System::open_read, kPathNotFound},
        FailureCase{"folder_part_is_a_file", "F.pat\\F.pat", &System::open_read, kPathNotFound},
        FailureCase{"wildcard_in_the_name", "*.pat", &System::open_read, kPathNotFound},
        FailureCase{"folder_read", "D", &System::open_read, kAccessDenied},
        FailureCase{"folder_written", "D", &System::open_write, kAccessDenied},
        FailureCase{"read_only_attribute", "F.pat", &System::open_write, kAccessDenied,
                    make_read_only},
        FailureCase{"held_exclusively", "F.pat", &System::open_read, 32,  // sharing violation
                    [](const std::string& f) { return hold(f, GENERIC_READ, 0); }},
        FailureCase{"held_for_reading", "F.pat", &System::open_write, 32,
                    [](const std::string& f) { return hold(f, GENERIC_READ, FILE_SHARE_READ); }},
        FailureCase{"create_over_a_file", "F.pat", &System::create, 80}),  // file exists
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(Win32Files, WriteOverTheStartKeepsTheRestAndReadStopsAtTheEnd) {
  TempDir dir;
  const std::string path = dir / "F.pat";
  write_file(path, {1, 2, 3, 4, 5});

  Outcome opened = system().open_write(path.c_str());
  ASSERT_TRUE(opened.ok());
  auto h = static_cast<Handle>(opened.value);
  EXPECT_GE(h, 0);
  const std::uint8_t data[] = {9, 8};
  EXPECT_EQ(system().write(h, data, 2).value, 2);
  EXPECT_TRUE(system().close(h).ok());
  EXPECT_EQ(read_file(path), (std::vector<std::uint8_t>{9, 8, 3, 4, 5}));

  opened = system().open_read(path.c_str());
  ASSERT_TRUE(opened.ok());
  h = static_cast<Handle>(opened.value);
  EXPECT_EQ(system().length(h).value, 5);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(system().read(h, buffer, sizeof buffer).value, 5);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(buffer[4], 5);
  EXPECT_EQ(system().read(h, buffer, sizeof buffer).value, 0);
  EXPECT_TRUE(system().close(h).ok());
}

TEST(Win32Files, CreateMakesAnEmptyFileWithTheNormalAttribute) {
  TempDir dir;
  const std::string path = dir / "N.pat";
  Outcome created = system().create(path.c_str());
  ASSERT_TRUE(created.ok());
  auto h = static_cast<Handle>(created.value);
  EXPECT_EQ(system().length(h).value, 0);
  EXPECT_TRUE(system().close(h).ok());
  DWORD attributes = GetFileAttributesA(path.c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
  EXPECT_TRUE(read_file(path).empty());
}

TEST(Win32Save, CreateBesideMakesAHiddenFileOfItsOwnInTheTargetsFolder) {
  TempDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));
  // The folder part ends at the last separator of either kind.
  for (const std::string& target : {dir / "sub\\F.pat", dir.path() + "/sub/F.pat"}) {
    SCOPED_TRACE(target);
    char first[kMaxName];
    char second[kMaxName];
    Outcome made = system().create_beside(target.c_str(), first);
    ASSERT_TRUE(made.ok());
    EXPECT_TRUE(system().write(static_cast<Handle>(made.value), "new", 3).ok());
    EXPECT_TRUE(system().close(static_cast<Handle>(made.value)).ok());
    Outcome again = system().create_beside(target.c_str(), second);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(system().close(static_cast<Handle>(again.value)).ok());

    const std::string prefix = target.substr(0, target.size() - 5) + ".F.pat.hanpat-";
    EXPECT_EQ(std::string(first).rfind(prefix, 0), 0u) << first;
    EXPECT_STRNE(first, second);
    EXPECT_NE(GetFileAttributesA(first) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(read_file(first), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_TRUE(system().remove(first).ok());
    EXPECT_TRUE(system().remove(second).ok());
  }
  EXPECT_EQ(dir.names(), std::vector<std::string>{"sub"});
}

TEST(Win32Save, RenameReplacesTheTargetAndKeepsItsAttributes) {
  TempDir dir;
  write_file(dir / "F.pat", {1});
  write_file(dir / "N.pat", {2});
  ASSERT_TRUE(SetFileAttributesA((dir / "F.pat").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetFileAttributesA((dir / "N.pat").c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(system().rename((dir / "N.pat").c_str(), (dir / "F.pat").c_str()).ok());
  EXPECT_EQ(read_file(dir / "F.pat"), (std::vector<std::uint8_t>{2}));
  // A renamed file may be marked for archiving; nothing else changes.
  EXPECT_EQ(GetFileAttributesA((dir / "F.pat").c_str()) & ~DWORD{FILE_ATTRIBUTE_ARCHIVE},
            DWORD{FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(Win32Save, RenameNeverReplacesAReadOnlyFile) {
  TempDir dir;
  write_file(dir / "F.pat", {1});
  write_file(dir / "N.pat", {2});
  ASSERT_TRUE(SetFileAttributesA((dir / "F.pat").c_str(), FILE_ATTRIBUTE_READONLY));
  Outcome renamed = system().rename((dir / "N.pat").c_str(), (dir / "F.pat").c_str());
  SetFileAttributesA((dir / "F.pat").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(renamed.failure, kAccessDenied);
  EXPECT_EQ(read_file(dir / "F.pat"), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(read_file(dir / "N.pat"), (std::vector<std::uint8_t>{2}));
}

// The console takes the Shift-JIS texts through code page 932, whatever a
// POSIX-style locale variable says.
TEST(Win32Console, StandardErrorIsNeverTakenForAUtf8Terminal) {
  ASSERT_EQ(_putenv_s("LANG", "C.UTF-8"), 0);
  EXPECT_FALSE(host_system().stderr_is_utf8_terminal());
  ASSERT_EQ(_putenv_s("LANG", ""), 0);
}

}  // namespace
}  // namespace hanpat::platform
