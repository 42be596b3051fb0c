// hanpat.exe on real files, with what only Windows has: the read-only
// attribute, files that another program holds open or locked, attributes
// that a save keeps, hard links, names longer than MAX_PATH, and runs on
// the same file one after the other.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "support/command.h"
#include "support/fake_test.h"
#include "support/process_win32.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

/// A way in which Windows refuses hanpat the file F.pat.
struct RefusalCase {
  const char* name;
  DWORD attributes;   // given to F.pat; 0: none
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

  RunResult r = hanpat({"F"}, {.cwd = dir.path()});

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
        // Refused before anything is read.
        RefusalCase{"held_open_exclusively", 0, GENERIC_READ | GENERIC_WRITE, 0, false},
        // Windows refuses the read of the locked bytes; Wine, which locks no
        // bytes against a read, refuses the open for writing: the holder
        // writes.
        RefusalCase{"bytes_locked", 0, GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        // Refused when the save opens it for writing.
        RefusalCase{"read_only_attribute", FILE_ATTRIBUTE_READONLY, 0, 0, false},
        RefusalCase{"held_open_for_reading", 0, GENERIC_READ, FILE_SHARE_READ, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

/// Where the file's bytes live: its volume and index, and its names.
BY_HANDLE_FILE_INFORMATION identity(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(GetFileInformationByHandle(h, &info)) << path;
  CloseHandle(h);
  return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Wine keeps a file's Unix owner, group and mode, which no new file of a
// Windows program gets: there the file is written in place; on Windows a
// new file takes the old one's place.
TEST(HanpatSave, ConvertsTheFileAndKeepsItsAttributes) {
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_ARCHIVE},
                           DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                           DWORD{FILE_ATTRIBUTE_NORMAL}}) {
    SCOPED_TRACE(attributes);
    TempDir dir;
    const std::string path = dir / "F.pat";
    std::vector<std::uint8_t> file = wide_pattern(96);
    write_file(path, file);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes));
    const DWORD before = GetFileAttributesA(path.c_str());
    const BY_HANDLE_FILE_INFORMATION old_file = identity(path);

    RunResult r = hanpat({"F"}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path), narrowed(file));
    EXPECT_EQ(same_file(identity(path), old_file), under_wine());
    EXPECT_EQ(GetFileAttributesA(path.c_str()), before);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
  }
}

/// A name under which the user reaches a font, and the font's own.
struct NameCase {
  const char* name;
  const wchar_t* folder;  // made in the test's folder and reached by its 8.3 name; nullptr: none
  const char* file;       // the font's own name
  bool by_short_name;     // typed as its 8.3 name, without ".PAT"; else as `typed`
  const char* typed;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class FontName : public ::testing::TestWithParam<NameCase> {};

// The font keeps its own name, however it was typed, and its 8.3 name
// still leads to it.
TEST_P(FontName, StaysTheFontsOwn) {
  const NameCase& c = GetParam();
  TempDir dir;
  std::string folder = dir.path();
  if (c.folder != nullptr) {
    const std::string short_name = make_wide_folder(dir.path(), c.folder);
    ASSERT_NE(short_name, "");
    folder = dir / short_name;
  }
  const std::string path = folder + "\\" + c.file;
  const std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(path, file);
  const std::string short_before = short_leaf(path);
  std::string typed = c.typed;
  if (c.by_short_name) {
    ASSERT_NE(short_before, c.file);
    typed = short_before.substr(0, short_before.rfind('.'));
  }

  RunResult r = hanpat({typed}, {.cwd = folder});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path), narrowed(file));
  EXPECT_EQ(short_leaf(path), short_before);
  EXPECT_EQ(long_folder_names(folder), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FontName,
    ::testing::Values(
        NameCase{"typed_in_another_case", nullptr, "F.pat", false, "f"},
        NameCase{"typed_as_its_short_name", nullptr, "Long name of a font.pat", true, ""},
        // U+D55C, a Hangul syllable, is in neither code page 1252 nor 932:
        // the folder's name cannot be typed, only its 8.3 name.
        NameCase{"in_a_folder_named_outside_the_code_page", L"Fonts \xD55C", "F.pat", false,
                 "f"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

/// `text` in the ANSI code page as the C run-time gives it to main: with a
/// look-alike ("best fit") for each character that the code page lacks.
std::string best_fit(const std::wstring& text) {
  char ansi[64] = {};
  const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi, sizeof ansi, nullptr,
                                         nullptr);
  return length > 0 ? ansi : "";
}

/// Whether the ANSI code page spells `text` as it is.
bool spelled(const std::wstring& text) {
  char ansi[64] = {};
  BOOL defaulted = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, ansi, sizeof ansi,
                             nullptr, &defaulted) > 0 &&
         !defaulted;
}

// A name with a character that the code page lacks names no file, also
// where a file has its look-alike spelling: "słowo" is never "slowo", and
// U+2215 never the '/' that reaches another folder. The message shows a
// '?' where the character was.
TEST(HanpatNames, ArgumentTheCodePageCannotSpellIsNotFoundAndNoFileIsTouched) {
  int tried = 0;
  for (const wchar_t* character :
       {L"\u0142", L"\u00e9", L"\u2215", L"\uff0f", L"\uff3c", L"\u00a5"}) {
    if (spelled(character)) continue;
    const std::string look_alike = best_fit(character);
    if (look_alike.empty() || look_alike == "?") continue;
    char code[8] = {};
    (void)std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(character[0]));
    SCOPED_TRACE(std::string("U+") + code + " as " + look_alike);
    ++tried;
    TempDir dir;
    const std::vector<std::uint8_t> file = wide_pattern(96);
    // A look-alike separator leads into a folder "s".
    CreateDirectoryA((dir / "s").c_str(), nullptr);
    const std::string reached = dir.path() + "\\s" + look_alike + "owo.pat";
    write_file(reached, file);
    write_file(dir / "other.pat", file);

    RunResult r = run_program(HANPAT_BINARY, std::vector<std::wstring>{std::wstring(L"s") +
                                                                       character + L"owo"},
                              {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\"s?owo.pat\"" + message("が見つかりません"));
    EXPECT_EQ(read_file(reached), file);
    EXPECT_EQ(read_file(dir / "other.pat"), file);
  }
  EXPECT_GT(tried, 0) << "the code page spells every candidate";
}

// A name that the code page spells is taken from the UTF-16 command line
// as it is.
TEST(HanpatNames, ArgumentTheCodePageSpellsIsConverted) {
  const std::string typed = wide_characters(3);
  ASSERT_NE(typed, "");
  wchar_t wide[16] = {};
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, typed.c_str(), -1, wide, 16), 0);
  TempDir dir;
  const std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(dir / (typed + ".pat"), file);
  RunResult r = run_program(HANPAT_BINARY, std::vector<std::wstring>{wide}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / (typed + ".pat")), narrowed(file));
}

TEST(HanpatSave, HardLinkedFileIsConvertedInPlace) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(dir / "A.pat", file);
  ASSERT_TRUE(CreateHardLinkA((dir / "B.pat").c_str(), (dir / "A.pat").c_str(), nullptr));
  const BY_HANDLE_FILE_INFORMATION old_file = identity(dir / "A.pat");

  RunResult r = hanpat({"A"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "A.pat"), narrowed(file));
  EXPECT_EQ(read_file(dir / "B.pat"), narrowed(file));
  const BY_HANDLE_FILE_INFORMATION now = identity(dir / "A.pat");
  EXPECT_TRUE(same_file(now, old_file));
  EXPECT_EQ(now.nNumberOfLinks, 2u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.pat", "B.pat"}));
}

// A program that holds the file open without leave to remove it keeps the
// copy from taking its place: written in place instead.
TEST(HanpatSave, FileHeldOpenWithoutLeaveToReplaceItIsConvertedInPlace) {
  TempDir dir;
  const std::string path = dir / "F.pat";
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(path, file);
  const BY_HANDLE_FILE_INFORMATION old_file = identity(path);
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  RunResult r = hanpat({"F"}, {.cwd = dir.path()});

  CloseHandle(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path), narrowed(file));
  EXPECT_TRUE(same_file(identity(path), old_file));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(HanpatSave, NameLongerThanMaxPathIsConverted) {
  TempDir dir;
  const std::string folder = make_long_folder(dir);
  const std::string path = folder + "\\F.pat";
  ASSERT_GT(path.size(), std::size_t{MAX_PATH});
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_long_file(path, file);

  RunResult r = hanpat({folder + "\\F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_long_file(path), narrowed(file));
  EXPECT_EQ(long_folder_names(folder), std::vector<std::string>{"F.pat"});
}

// A program that opens the font in a loop always finds a file under its
// name, during the conversions as between them.
TEST(HanpatSave, TheNameAlwaysHoldsTheOldFileOrTheNew) {
  TempDir dir;
  const std::string path = dir / "F.pat";
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::atomic<int> looks{0};
  Moment first_look;
  write_file(path, wide_pattern(96));
  std::thread reader([&] {
    do {
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
        ++missing;
      }
      if (++looks == 1) first_look.passed();
    } while (!stop);
  });
  // The runs start once the reader looks, however late a busy machine runs it.
  first_look.wait();
  std::vector<int> statuses;
  for (int run = 0; run < 10; ++run) {
    write_file(path, wide_pattern(96));
    statuses.push_back(hanpat({"F"}, {.cwd = dir.path()}).status);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(statuses, std::vector<int>(10, 0));
  EXPECT_EQ(missing, 0) << "of " << looks;
  EXPECT_GT(looks, 0);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

// Another program that holds the font open with full sharing keeps nothing
// beside it: no copy, no backup.
TEST(HanpatSave, AFileHeldOpenWithFullSharingIsConvertedWithNothingBeside) {
  TempDir dir;
  const std::string path = dir / "F.pat";
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(path, file);
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  RunResult r = hanpat({"F"}, {.cwd = dir.path()});
  const std::vector<std::string> names = dir.names();

  CloseHandle(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(path), narrowed(file));
  EXPECT_EQ(names, std::vector<std::string>{"F.pat"});
}

// Long names: a leaf whose copy's name Wine cannot store on Linux (more
// than 255 bytes in UTF-8), and a name as typed of more than 4,096 bytes.
TEST(HanpatSave, LongNamesAreConverted) {
  TempDir dir;
  const std::string leaf = wide_characters(120) + ".pat";
  ASSERT_GT(leaf.size(), 120u);
  // Through a sub-folder and back, again and again: more than 4,096 bytes
  // that lead to the test's folder.
  std::string long_way;
  ASSERT_TRUE(CreateDirectoryA((dir / "d").c_str(), nullptr));
  while (long_way.size() <= 5000) long_way += "d\\..\\";
  struct LongCase {
    const char* name;
    std::string typed;
    std::string file;
  };
  const LongCase cases[] = {
      {"leaf", leaf, leaf},
      {"name as typed", long_way + "F.pat", "F.pat"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> file = wide_pattern(96);
    write_file(dir / c.file, file);
    RunResult r = hanpat({c.typed}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / c.file), narrowed(file));
    std::vector<std::string> expected{"d", c.file};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
    DeleteFileA((dir / c.file).c_str());
  }
}

/// Two runs on the same file while another run holds it loaded.
struct WaitCase {
  const char* name;
  bool linked;  // the file has a second name, B.pat, and the second run is given that one
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class RunsOnOneFile : public ::testing::TestWithParam<WaitCase> {};

// Each run waits until the load before it is done with the file, then
// finds it converted: every status 0, the file converted exactly once.
TEST_P(RunsOnOneFile, WaitForTheLoadBeforeThem) {
  const WaitCase& c = GetParam();
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(96);
  write_file(dir / "A.pat", file);
  if (c.linked) {
    ASSERT_TRUE(CreateHardLinkA((dir / "B.pat").c_str(), (dir / "A.pat").c_str(), nullptr));
  }
  // The lock that a run's load takes, held here.
  platform::Outcome opened = platform::system().open_read((dir / "A.pat").c_str());
  ASSERT_TRUE(opened.ok());
  const auto held = static_cast<platform::Handle>(opened.value);
  ASSERT_EQ(platform::system().lock(held).value, 1);

  Running first(HANPAT_BINARY, {"A"}, {.cwd = dir.path()});
  Running second(HANPAT_BINARY, {c.linked ? "B" : "A"}, {.cwd = dir.path()});
  const bool first_waited = first.running_after(1000);
  const bool second_waited = second.running_after(0);
  const std::vector<std::uint8_t> meanwhile = read_file(dir / "A.pat");
  platform::system().close(held);
  RunResult r1 = first.finish();
  RunResult r2 = second.finish();

  EXPECT_TRUE(first_waited);
  EXPECT_TRUE(second_waited);
  EXPECT_EQ(meanwhile, file);
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r1.err, "");
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(r2.err, "");
  EXPECT_EQ(read_file(dir / "A.pat"), narrowed(file));
  if (c.linked) {
    EXPECT_EQ(read_file(dir / "B.pat"), narrowed(file));
    EXPECT_EQ(identity(dir / "A.pat").nNumberOfLinks, 2u);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.pat", "B.pat"}));
  } else {
    EXPECT_EQ(dir.names(), std::vector<std::string>{"A.pat"});
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, RunsOnOneFile,
                         ::testing::Values(WaitCase{"replaced", false},
                                           WaitCase{"written_in_place", true}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                           return info.param.name;
                         });

// The folders, on file systems with room for the file but none for a copy
// of it (no bytes, or no inode), that win32_small_disk_test.sh mounts.
std::vector<std::string> small_disks() {
  std::vector<std::string> folders;
  const char* named = std::getenv("HANPAT_SMALL_DISKS");
  std::istringstream list(named == nullptr ? "" : named);
  for (std::string folder; std::getline(list, folder, ';');) folders.push_back(folder);
  return folders;
}

TEST(HanpatSmallDisk, FileWithNoRoomForACopyIsConvertedInPlace) {
  const std::vector<std::string> folders = small_disks();
  if (folders.empty()) GTEST_SKIP() << "run by win32_small_disk_test.sh, which mounts the disks";
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string path = folder + "\\F.pat";
    std::vector<std::uint8_t> file = wide_pattern(40000);
    write_file(path, file);
    ASSERT_EQ(read_file(path), file);
    const BY_HANDLE_FILE_INFORMATION old_file = identity(path);

    RunResult r = hanpat({"F"}, {.cwd = folder});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path), narrowed(file));
    EXPECT_TRUE(same_file(identity(path), old_file));
    EXPECT_EQ(long_folder_names(folder), std::vector<std::string>{"F.pat"});
    DeleteFileA(path.c_str());
  }
}

}  // namespace
}  // namespace hanpat::testing
