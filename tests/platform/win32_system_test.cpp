// The Win32 services on real files where Windows has more than the
// contract (system_contract_test.cpp) tests: the failure numbers of names
// and of files that another program holds, attributes kept by a rename, the
// load's lock letting the save through, names beyond MAX_PATH.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "support/process.h"
#include "support/process_win32.h"

namespace hanpat::platform {
namespace {

using hanpat::testing::make_long_folder;
using hanpat::testing::make_wide_folder;
using hanpat::testing::short_leaf;
using hanpat::testing::wide_characters;
using hanpat::testing::read_file;
using hanpat::testing::TempDir;
using hanpat::testing::write_file;
using hanpat::testing::write_long_file;

using Bytes = std::vector<std::uint8_t>;

/// Opens `path` as another program would, for the test's whole case.
HANDLE hold(const std::string& path, DWORD access, DWORD share) {
  return CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

/// The folder that holds `name`, open as the save opens it; closed when the
/// object goes.
class Folder {
 public:
  explicit Folder(const std::string& name) : opened_(system().open_folder(name.c_str())) {
    if (opened_.ok()) system().folder_status(handle(), status_);
  }
  ~Folder() {
    if (opened_.ok()) system().close(handle());
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const Outcome& opened() const { return opened_; }
  bool append_only() const { return status_.append_only; }
  Handle handle() const { return static_cast<Handle>(opened_.value); }

 private:
  FolderStatus status_{true};
  Outcome opened_;
};

/// `call` with the folder of `dir`\F.pat open; a handle it gives is closed.
Outcome in_folder(const std::string& dir, const std::function<Outcome(Handle)>& call) {
  Folder folder(dir + "\\F.pat");
  if (!folder.opened().ok()) return folder.opened();
  Outcome got = call(folder.handle());
  if (got.ok() && got.value > 0) system().close(static_cast<Handle>(got.value));
  return got;
}

/// A handle that a call gave, closed.
Outcome closed(Outcome got) {
  if (got.ok()) system().close(static_cast<Handle>(got.value));
  return got;
}

struct FailureCase {
  const char* name;
  std::function<Outcome(const std::string& dir)> call;  // in the folder holding F.pat and D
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

  Outcome got = c.call(dir.path());

  if (held != nullptr) CloseHandle(held);
  SetFileAttributesA((dir / "F.pat").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(got.failure, c.failure);
  EXPECT_EQ(got.value, -1);
  EXPECT_EQ(read_file(dir / "F.pat"), (Bytes{1, 2, 3}));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"D", "F.pat"}));
}

HANDLE make_read_only(const std::string& file) {
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
  return nullptr;
}

/// open_read on `leaf` in the case's folder.
std::function<Outcome(const std::string&)> read_of(const char* leaf) {
  return [leaf](const std::string& dir) { return closed(system().open_read((dir + "\\" + leaf).c_str())); };
}

/// open_write_at on `leaf` in the case's folder.
std::function<Outcome(const std::string&)> write_of(const char* leaf) {
  return [leaf](const std::string& dir) {
    return in_folder(dir, [leaf](Handle folder) { return system().open_write_at(folder, leaf); });
  };
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Win32Failure,
    ::testing::Values(
        FailureCase{"wildcard_in_the_name", read_of("*.pat"), kPathNotFound},
        FailureCase{"held_exclusively", read_of("F.pat"), kSharingViolation,
                    [](const std::string& f) { return hold(f, GENERIC_READ, 0); }},
        FailureCase{"held_for_reading", write_of("F.pat"), kSharingViolation,
                    [](const std::string& f) { return hold(f, GENERIC_READ, FILE_SHARE_READ); }},
        FailureCase{"read_only_replaced",
                    [](const std::string& dir) {
                      write_file(dir + "\\N.pat", {4});
                      Outcome renamed = in_folder(dir, [](Handle folder) {
                        return system().rename_at(folder, "N.pat", "F.pat");
                      });
                      DeleteFileA((dir + "\\N.pat").c_str());
                      return renamed;
                    },
                    kAccessDenied, make_read_only}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(Win32Files, ADeviceHasNoLength) {
  Outcome opened = system().open_read("NUL");
  ASSERT_TRUE(opened.ok());
  FileStatus status{};
  EXPECT_TRUE(system().status(static_cast<Handle>(opened.value), status).ok());
  EXPECT_EQ(status.kind, FileKind::other);
  EXPECT_TRUE(system().close(static_cast<Handle>(opened.value)).ok());
}

/// `name` with '/' for every '\\' (the tests' names are ASCII).
std::string slashed(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

TEST(Win32Names, RealNameSeparatesTheLeafWithASlash) {
  TempDir dir;
  write_file(dir / "F.pat", {1});
  struct NameCase {
    std::string name;
    std::string real;
  };
  const NameCase cases[] = {
      {"F.pat", "F.pat"},
      {"sub\\F.pat", "sub/F.pat"},
      {"a/b\\c\\F.pat", "a/b/c/F.pat"},
      {"C:F.pat", "C:./F.pat"},
      {"C:\\F.pat", "C:/F.pat"},
      {dir / "F.pat", dir.path() + "/F.pat"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[kMaxName];
    Outcome got = system().real_name(c.name.c_str(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(buffer), slashed(c.real));
    EXPECT_EQ(got.value, static_cast<std::int64_t>(c.real.size()));
  }
  char buffer[kMaxName];
  EXPECT_EQ(system().real_name(std::string(kMaxName, 'n').c_str(), buffer).failure, kPathNotFound);
}

TEST(Win32Save, RenameAtReplacesTheTargetAndKeepsItsAttributes) {
  for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_SYSTEM}, DWORD{FILE_ATTRIBUTE_HIDDEN},
                           DWORD{FILE_ATTRIBUTE_NORMAL}}) {
    SCOPED_TRACE(attributes);
    TempDir dir;
    write_file(dir / "F.pat", {1});
    write_file(dir / "N.pat", {2});
    ASSERT_TRUE(SetFileAttributesA((dir / "F.pat").c_str(), attributes));
    ASSERT_TRUE(SetFileAttributesA((dir / "N.pat").c_str(), FILE_ATTRIBUTE_HIDDEN));
    const DWORD before = GetFileAttributesA((dir / "F.pat").c_str());
    Folder folder(dir / "F.pat");
    ASSERT_TRUE(folder.opened().ok());
    EXPECT_TRUE(system().rename_at(folder.handle(), "N.pat", "F.pat").ok());
    EXPECT_EQ(read_file(dir / "F.pat"), (Bytes{2}));
    // A renamed file may be marked for archiving; nothing else changes.
    EXPECT_EQ(GetFileAttributesA((dir / "F.pat").c_str()) & ~DWORD{FILE_ATTRIBUTE_ARCHIVE},
              before & ~DWORD{FILE_ATTRIBUTE_ARCHIVE});
    EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
  }
}

TEST(Win32Save, RenameAtMovesToAFreeName) {
  TempDir dir;
  write_file(dir / "N.pat", {2});
  ASSERT_TRUE(SetFileAttributesA((dir / "N.pat").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Folder folder(dir / "F.pat");
  ASSERT_TRUE(folder.opened().ok());
  EXPECT_TRUE(system().rename_at(folder.handle(), "N.pat", "F.pat").ok());
  EXPECT_EQ(read_file(dir / "F.pat"), (Bytes{2}));
  EXPECT_EQ(GetFileAttributesA((dir / "F.pat").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

/// Opens `path` for reading and locks it, as the load does.
Handle open_locked(const std::string& path) {
  Outcome opened = system().open_read(path.c_str());
  EXPECT_TRUE(opened.ok()) << path;
  if (!opened.ok()) return -1;
  const auto h = static_cast<Handle>(opened.value);
  EXPECT_EQ(system().lock(h).value, 1);
  return h;
}

/// A file of four bytes, F.pat, open and locked as the load leaves it.
class Win32Lock : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(path, {1, 2, 3, 4});
    loaded = open_locked(path);
    ASSERT_GE(loaded, 0);
  }

  TempDir dir;
  const std::string path = dir / "F.pat";
  Handle loaded = -1;
};

// Windows locks are mandatory: the load's lock must leave the file's bytes
// free for the save's own handles, and let the replacing move through.
TEST_F(Win32Lock, TheSaveWritesAndReplacesTheFileThatTheLoadHoldsLocked) {
  Folder folder(path);
  ASSERT_TRUE(folder.opened().ok());

  // In place, with the put-back, through a handle of its own.
  Outcome opened = system().open_write_at(folder.handle(), "F.pat");
  ASSERT_TRUE(opened.ok());
  const auto target = static_cast<Handle>(opened.value);
  EXPECT_EQ(system().write(target, "\x09\x09", 2, 0).value, 2);
  EXPECT_TRUE(system().sync(target).ok());
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(system().read(loaded, buffer, 4, 0).value, 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{9, 9, 3, 4}));
  EXPECT_EQ(system().write(target, "\x01\x02", 2, 0).value, 2);

  // Replaced by a copy, while both handles are open.
  Outcome made = system().create_at(folder.handle(), "N.pat", true);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(system().write(static_cast<Handle>(made.value), "\x05\x06", 2, 0).ok());
  EXPECT_TRUE(system().close(static_cast<Handle>(made.value)).ok());
  EXPECT_TRUE(system().rename_at(folder.handle(), "N.pat", "F.pat").ok());
  EXPECT_TRUE(system().sync(folder.handle()).ok());
  EXPECT_EQ(read_file(path), (Bytes{5, 6}));

  // The old file stays the handles' own, and goes with them (Wine's
  // ReplaceFileW keeps it under a name of its own until then).
  EXPECT_EQ(system().read(loaded, buffer, 4, 0).value, 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_TRUE(system().close(target).ok());
  EXPECT_TRUE(system().close(loaded).ok());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

TEST(Win32Names, NamesLongerThanMaxPathWorkInEveryCall) {
  TempDir dir;
  const std::string path = make_long_folder(dir) + "\\F.pat";
  ASSERT_GT(path.size(), std::size_t{MAX_PATH});
  write_long_file(path, {1, 2, 3});

  char real[kMaxName];
  ASSERT_TRUE(system().real_name(path.c_str(), real).ok());
  const Handle loaded = open_locked(path);
  ASSERT_GE(loaded, 0);
  FileStatus status{};
  ASSERT_TRUE(system().status(loaded, status).ok());
  FileId id{};
  ASSERT_TRUE(system().identify(real, id).ok());
  EXPECT_EQ(id, status.id);

  Folder folder(real);
  ASSERT_TRUE(folder.opened().ok());
  Outcome opened = system().open_write_at(folder.handle(), "F.pat");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(system().write(static_cast<Handle>(opened.value), "\x07", 1, 0).value, 1);
  EXPECT_TRUE(system().close(static_cast<Handle>(opened.value)).ok());
  Outcome copy = system().create_at(folder.handle(), "N.pat", true);
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(system().write(static_cast<Handle>(copy.value), "\x05\x06", 2, 0).value, 2);
  EXPECT_TRUE(system().close(static_cast<Handle>(copy.value)).ok());
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(system().read(loaded, buffer, 4, 0).value, 3);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{7, 2, 3}));
  EXPECT_TRUE(system().rename_at(folder.handle(), "N.pat", "F.pat").ok());
  EXPECT_TRUE(system().close(loaded).ok());

  opened = system().open_read(path.c_str());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(system().read(static_cast<Handle>(opened.value), buffer, 4, 0).value, 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{5, 6}));
  EXPECT_TRUE(system().close(static_cast<Handle>(opened.value)).ok());
  EXPECT_EQ(hanpat::testing::long_folder_names(path.substr(0, path.size() - 6)),
            std::vector<std::string>{"F.pat"});
  EXPECT_TRUE(system().remove_at(folder.handle(), "F.pat").ok());
  EXPECT_EQ(system().open_read(path.c_str()).failure, kFileNotFound);
}

// The save's copy takes the name under which the folder lists the file, so
// that the file keeps its own: a name typed in another case, or the 8.3
// name, is never the one that the file ends up with.
TEST(Win32Names, ListedNameIsTheLongNameInTheCaseOnDisk) {
  TempDir dir;
  write_file(dir / "F.pat", {1});
  write_file(dir / "Long name of a font.pat", {2});
  const std::string short_name = short_leaf(dir / "Long name of a font.pat");
  ASSERT_NE(short_name, "");
  ASSERT_NE(short_name, "Long name of a font.pat");
  struct ListedCase {
    std::string typed;
    const char* listed;
  };
  const ListedCase cases[] = {
      {"F.pat", "F.pat"},
      {"f.PAT", "F.pat"},
      {short_name, "Long name of a font.pat"},
  };
  Folder folder(dir / "F.pat");
  ASSERT_TRUE(folder.opened().ok());
  for (const ListedCase& c : cases) {
    SCOPED_TRACE(c.typed);
    char buffer[kMaxName];
    Outcome got = system().listed_name(folder.handle(), c.typed.c_str(), buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_STREQ(buffer, c.listed);
    EXPECT_EQ(got.value, static_cast<std::int64_t>(std::strlen(c.listed)));
  }
  char buffer[kMaxName];
  EXPECT_EQ(system().listed_name(folder.handle(), "G.pat", buffer).failure, kFileNotFound);
}

// The folder that the save works in is named as the disk spells it, long
// names for 8.3 ones; one that the ANSI code page cannot spell is kept as
// typed, by which it is reached all the same.
TEST(Win32Names, RealNameSpellsTheFoldersAsTheDiskDoesWhereTheCodePageCan) {
  TempDir dir;
  const std::string long_folder = make_wide_folder(dir.path(), L"Fonts of the shop");
  // U+D55C, a Hangul syllable, is in neither code page 1252 nor 932.
  const std::string foreign_folder = make_wide_folder(dir.path(), L"Fonts \xD55C");
  ASSERT_NE(long_folder, "");
  ASSERT_NE(foreign_folder, "");
  write_file(dir / long_folder + "\\F.pat", {1});
  write_file(dir / foreign_folder + "\\F.pat", {2});
  struct RealCase {
    std::string typed;
    std::string real;
  };
  const RealCase cases[] = {
      {dir / long_folder + "\\f.pat", dir / "Fonts of the shop\\F.pat"},
      {dir / foreign_folder + "\\f.pat", dir / foreign_folder + "\\f.pat"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.typed);
    char buffer[kMaxName];
    ASSERT_TRUE(system().real_name(c.typed.c_str(), buffer).ok());
    EXPECT_EQ(std::string(buffer), slashed(c.real));
    Folder folder(buffer);
    ASSERT_TRUE(folder.opened().ok());
    char listed[kMaxName];
    ASSERT_TRUE(system().listed_name(folder.handle(), "f.pat", listed).ok());
    EXPECT_STREQ(listed, "F.pat");
  }
}

/// Counts, until `stop`, the looks at `path` that found no file there. A
/// look opens nothing: Wine replaces no file that a handle holds open.
/// Made once the first look is done, so that a busy machine that runs the
/// thread late still has it look while the test works.
class Watcher {
 public:
  explicit Watcher(std::string path)
      : path_(std::move(path)), thread_([this] {
          do {
            if (GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) ++missing_;
            if (++looks_ == 1) first_look_.passed();
          } while (!stop_);
        }) {
    first_look_.wait();
  }
  ~Watcher() { stop(); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int missing() const { return missing_; }
  int looks() const { return looks_; }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> missing_{0};
  std::atomic<int> looks_{0};
  hanpat::testing::Moment first_look_;
  std::thread thread_;
};

// Where no handle holds the old file, the copy takes its place in one
// step: a program that opens the name in a loop always finds a file.
TEST(Win32Save, ReplaceAtSwitchesInOneStep) {
  TempDir dir;
  write_file(dir / "F.pat", {1});
  Folder folder(dir / "F.pat");
  ASSERT_TRUE(folder.opened().ok());
  Watcher watcher(dir / "F.pat");
  for (std::uint8_t round = 2; round < 42; ++round) {
    write_file(dir / ".F.pat.hanpat-1f", {round});
    ASSERT_TRUE(system().replace_at(folder.handle(), ".F.pat.hanpat-1f", "F.pat", ".F.pat.hanpat-old-3c").ok());
  }
  watcher.stop();
  EXPECT_EQ(watcher.missing(), 0) << "of " << watcher.looks();
  EXPECT_GT(watcher.looks(), 0);
  EXPECT_EQ(read_file(dir / "F.pat"), (Bytes{41}));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

/// Whether `name` is one that the manual page's cleanup line removes:
/// ".*.hanpat-[0-9a-f]*".
bool cleaned_up(const std::string& name) {
  if (name.empty() || name[0] != '.') return false;
  for (std::size_t at = name.find(".hanpat-", 1); at != std::string::npos;
       at = name.find(".hanpat-", at + 1)) {
    const std::size_t next = at + 8;
    if (next < name.size() && std::isxdigit(static_cast<unsigned char>(name[next])) != 0 &&
        !std::isupper(static_cast<unsigned char>(name[next]))) {
      return true;
    }
  }
  return false;
}

// A handle that holds the old file open keeps the one step from replacing
// it (Windows before its POSIX-semantics rename, and Wine, refuse):
// ReplaceFileW moves the old file aside under a backup name that the
// cleanup line never matches, the one that the save gives replace_at, or
// for rename_at one of the layer's own. The old file stays the handles'
// own, and its backup goes with the last of them.
TEST(Win32Save, AFileHeldOpenIsReplacedAndLeavesNothingOnceTheHandlesAreClosed) {
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "replace_at" : "rename_at");
    TempDir dir;
    write_file(dir / "F.pat", {1, 2, 3, 4});
    write_file(dir / ".F.pat.hanpat-2e", {5, 6});
    const Handle loaded = open_locked(dir / "F.pat");
    ASSERT_GE(loaded, 0);
    // Another program's, with full sharing.
    HANDLE other = hold(dir / "F.pat", GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Folder folder(dir / "F.pat");
    ASSERT_TRUE(folder.opened().ok());

    const Outcome put =
        replacing ? system().replace_at(folder.handle(), ".F.pat.hanpat-2e", "F.pat",
                                        ".F.pat.hanpat-old-3c")
                  : system().rename_at(folder.handle(), ".F.pat.hanpat-2e", "F.pat");
    EXPECT_TRUE(put.ok());

    EXPECT_EQ(read_file(dir / "F.pat"), (Bytes{5, 6}));
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(system().read(loaded, buffer, 4, 0).value, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
    for (const std::string& name : dir.names()) {
      EXPECT_TRUE(name == "F.pat" || !cleaned_up(name)) << name;
    }
    EXPECT_TRUE(system().close(loaded).ok());
    CloseHandle(other);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
  }
}

TEST(Win32Save, TheCleanupLineIsReadAsTheManualPageWritesIt) {
  EXPECT_TRUE(cleaned_up(".F.pat.hanpat-1f"));
  EXPECT_TRUE(cleaned_up(".F.pat.hanpat-1f.old"));
  EXPECT_FALSE(cleaned_up(".F.pat.hanpat-old-1f"));
  EXPECT_FALSE(cleaned_up("F.pat.hanpat-1f"));
  EXPECT_FALSE(cleaned_up(".F.pat"));
}

/// A switch through ReplaceFileW (the old file held open, as by the load)
/// whose renames win32_switch_fault_test.sh makes the wineserver refuse:
/// F.pat holds the old bytes, the copy is ".F.pat.hanpat-2e"; gives what
/// replace_at gave, with the loaded file closed.
Outcome refused_switch(const TempDir& dir) {
  write_file(dir / "F.pat", {1, 2, 3, 4});
  write_file(dir / ".F.pat.hanpat-2e", {5, 6});
  const Handle loaded = open_locked(dir / "F.pat");
  Folder folder(dir / "F.pat");
  if (loaded < 0 || !folder.opened().ok()) return Outcome::refused(kInvalidHandle);
  const Outcome replaced = system().replace_at(folder.handle(), ".F.pat.hanpat-2e", "F.pat", ".F.pat.hanpat-old-3c");
  system().close(loaded);
  return replaced;
}

// The new file refused its place after the old one went to the backup name
// (1177): the old file comes back under its name, the failure is access
// denied, and the copy is left for the save to remove.
TEST(Win32SwitchFault, TheOldFileMovedAsideComesBackUnderItsName) {
  TempDir dir;
  EXPECT_EQ(refused_switch(dir).failure, kAccessDenied);
  EXPECT_EQ(read_file(dir / "F.pat"), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(read_file(dir / ".F.pat.hanpat-2e"), (Bytes{5, 6}));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".F.pat.hanpat-2e", "F.pat"}));
}

// The same, and the old file cannot be put back either: it stays, the only
// copy of the font, under the backup name that the save gave, which the
// cleanup line leaves.
TEST(Win32SwitchFault, TheOnlyCopyKeepsANameThatTheCleanupLineLeaves) {
  TempDir dir;
  EXPECT_EQ(refused_switch(dir).failure, kAccessDenied);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{".F.pat.hanpat-2e", ".F.pat.hanpat-old-3c"}));
  EXPECT_FALSE(cleaned_up(".F.pat.hanpat-old-3c"));
  EXPECT_EQ(read_file(dir / ".F.pat.hanpat-old-3c"), (Bytes{1, 2, 3, 4}));
}

// A name within the 255 UTF-16 units of NTFS that Wine cannot store on
// Linux, beyond 255 bytes in UTF-8, is refused as a name too long, after
// which the save writes in place; Wine's own error, "file not found", would
// end the save.
TEST(Win32Save, CreateAtRefusesANameTooLongForTheDiskAsAPathNotFound) {
  const std::string leaf = "." + wide_characters(130) + ".pat.hanpat-0123456789abcdef";
  ASSERT_GT(leaf.size(), 130u);
  TempDir dir;
  Folder folder(dir / "F.pat");
  ASSERT_TRUE(folder.opened().ok());
  Outcome made = system().create_at(folder.handle(), leaf.c_str(), true);
  if (made.ok()) system().close(static_cast<Handle>(made.value));
  // Windows itself counts UTF-16 units, and takes it.
  EXPECT_EQ(made.failure, hanpat::testing::under_wine() ? kPathNotFound : kNoFailure);
  EXPECT_EQ(dir.names().size(), hanpat::testing::under_wine() ? 0u : 1u);
}

// The console takes the Shift-JIS texts through code page 932, whatever
// the locale variables say.
TEST(Win32Console, StandardErrorIsNeverTakenForAUtf8Terminal) {
  ASSERT_EQ(_putenv_s("LANG", "C.UTF-8"), 0);
  EXPECT_FALSE(host_system().stderr_is_utf8_terminal());
  ASSERT_EQ(_putenv_s("LANG", ""), 0);
}

}  // namespace
}  // namespace hanpat::platform
