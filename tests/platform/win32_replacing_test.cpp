// The Win32 layer's replacing save under Wine, where hanpat.exe writes every
// file in place: this program alone lets the save make its copies
// (allow_copies_under_wine), on files that the tests make, whose Unix owner
// and mode are those a new file gets anyway. The cases with a step refused
// by the wineserver (Win32ReplacingFault.*) run through
// win32_switch_fault_test.sh, which has strace refuse its renames.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error/error_code.h"
#include "fileio/fileio.h"
#include "platform/system.h"
#include "platform/win32_choices.h"
#include "support/pattern_oracle.h"
#include "support/process.h"
#include "support/process_win32.h"
#include "support/sjis.h"

namespace hanpat::platform {
namespace {

using hanpat::testing::read_file;
using hanpat::testing::TempDir;
using hanpat::testing::write_file;

using Bytes = std::vector<std::uint8_t>;

const Bytes kOld = {1, 2, 3, 4, 5, 6};
const Bytes kNew = {9, 8, 7, 6, 5, 6};

/// The identity and attributes of the file at `path`.
BY_HANDLE_FILE_INFORMATION identity(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
  }
  return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

/// The attributes that the save keeps, among those Wine keeps.
constexpr DWORD kKept = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class Win32Replacing : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::allow_copies_under_wine();
    error_code = 0;
    write_file(path, kOld);
    before = identity(path);
  }

  /// Loads F.pat as the command does and saves kNew over it; gives what
  /// the save gave, with the loaded file closed, and where a failed save
  /// left the only copy in `only_copy` when that is given.
  std::int32_t save(fileio::OwnedName* only_copy = nullptr) {
    std::uint16_t count = 0;
    fileio::LoadedFile loaded;
    const fileio::OwnedBytes image(fileio::load_whole_file(path.c_str(), count, loaded));
    EXPECT_NE(image, nullptr);
    if (image == nullptr) return -2;
    EXPECT_EQ(Bytes(image.get(), image.get() + count), kOld);
    const std::int32_t written =
        fileio::write_whole_file(path.c_str(), kNew.data(), static_cast<std::uint16_t>(kNew.size()),
                                 kNew.size(), loaded, only_copy);
    fileio::close_loaded_file(loaded);
    return written;
  }

  bool replaced() const { return !same_file(identity(path), before); }

  TempDir dir;
  const std::string path = dir / "F.pat";
  BY_HANDLE_FILE_INFORMATION before{};
};

// The copy takes the file's place, with its attributes, and nothing is left
// beside.
TEST_F(Win32Replacing, TheSaveReplacesTheFileAndKeepsItsAttributes) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), kKept));
  before = identity(path);
  EXPECT_EQ(save(), static_cast<std::int32_t>(kNew.size()));
  EXPECT_EQ(error_code, 0);
  EXPECT_TRUE(replaced());
  EXPECT_EQ(identity(path).dwFileAttributes & (kKept | FILE_ATTRIBUTE_READONLY), kKept);
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

// Another program holds the file without leave to remove it (sharing
// violation, 32): neither switch can move it, so it is written in place.
TEST_F(Win32Replacing, AFileHeldWithoutLeaveToRemoveItIsWrittenInPlace) {
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(save(), static_cast<std::int32_t>(kNew.size()));
  CloseHandle(held);
  EXPECT_EQ(error_code, 0);
  EXPECT_FALSE(replaced());
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

// A font whose name the folder lists in another case keeps its spelling.
TEST_F(Win32Replacing, TheReplacedFileKeepsTheSpellingOnDisk) {
  const std::string typed = dir / "f.PAT";
  std::uint16_t count = 0;
  fileio::LoadedFile loaded;
  const fileio::OwnedBytes image(fileio::load_whole_file(typed.c_str(), count, loaded));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(fileio::write_whole_file(typed.c_str(), kNew.data(),
                                     static_cast<std::uint16_t>(kNew.size()), kNew.size(), loaded),
            static_cast<std::int32_t>(kNew.size()));
  fileio::close_loaded_file(loaded);
  EXPECT_TRUE(replaced());
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

// What Wine shows of a file's carried facts: no compression or stream, no
// 8.3 name for a name that is one already, an object ID made from the
// file's identity, and an access list made from the Unix mode, which is no
// folder's and so counts as the file's own; a long name has an 8.3 name
// beside, and a file that cannot be read is taken to carry all.
TEST_F(Win32Replacing, TheCarriedFactsAreReadAsWineShowsThem) {
  ASSERT_TRUE(hanpat::testing::under_wine());
  const win32::Carried carried =
      win32::carried_by(hanpat::testing::long_name(path).c_str(), identity(path).dwFileAttributes);
  EXPECT_FALSE(carried.compressed_or_encrypted);
  EXPECT_FALSE(carried.short_name);
  EXPECT_FALSE(carried.named_stream);
  EXPECT_TRUE(carried.object_id);
  EXPECT_TRUE(carried.own_access_list);
  const std::string long_leaf = dir / "A font with a long name.pat";
  write_file(long_leaf, kOld);
  EXPECT_TRUE(win32::carried_by(hanpat::testing::long_name(long_leaf).c_str(),
                                identity(long_leaf).dwFileAttributes)
                  .short_name);
  const win32::Carried none =
      win32::carried_by(hanpat::testing::long_name(dir / "none.pat").c_str(), 0);
  // Wine finds no streams of any file, there or not.
  EXPECT_TRUE(none.short_name && none.object_id && none.own_access_list);
}

/// The switch alone, with no handle on the old file: ".F.pat.hanpat-2e"
/// put in the place of F.pat; gives what replace_at gave.
Outcome switch_alone(const TempDir& dir) {
  write_file(dir / ".F.pat.hanpat-2e", kNew);
  const Outcome opened = system().open_folder((dir / "F.pat").c_str());
  if (!opened.ok()) return opened;
  const auto folder = static_cast<Handle>(opened.value);
  const Outcome replaced = system().replace_at(folder, ".F.pat.hanpat-2e", "F.pat", ".F.pat.hanpat-old-3c");
  system().close(folder);
  return replaced;
}

class Win32ReplacingFault : public Win32Replacing {};

// The first rename refused (access denied, 5): the one step, as where a
// handle holds the old file. ReplaceFileW then switches the copy in.
TEST_F(Win32ReplacingFault, AOneStepRefusedGoesThroughTheBackup) {
  EXPECT_TRUE(switch_alone(dir).ok());
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

// ReplaceFileW could not move the old file aside (1175, its first rename
// refused), or the copy could not take the place of the old file once that
// was moved aside (1177, its second): the old file is (or is put back)
// under its name, then written in place.
TEST_F(Win32ReplacingFault, TheOldFileUnderItsNameIsWrittenInPlace) {
  EXPECT_EQ(save(), static_cast<std::int32_t>(kNew.size()));
  EXPECT_EQ(error_code, 0);
  EXPECT_FALSE(replaced());
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

// The same, and the put-back refused too: the old file, whole, is the only
// copy, under the backup name; the copy is gone and the save fails with
// access denied, giving the backup's whole name.
TEST_F(Win32ReplacingFault, TheOldFileNotPutBackStaysWholeUnderTheBackupName) {
  fileio::OwnedName only_copy;
  EXPECT_EQ(save(&only_copy), -1);
  EXPECT_EQ(error_code, ERR_ACCESS);
  const std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".F.pat.hanpat-old-", 0), 0u) << names[0];
  EXPECT_EQ(read_file(dir / names[0]), kOld);
  ASSERT_NE(only_copy, nullptr);
  const std::string given = only_copy.get();
  EXPECT_EQ(given.substr(given.rfind('/') + 1), names[0]);
  EXPECT_EQ(read_file(given), kOld);
}

// hanpat itself in that case: the access message names the backup, where
// the font now is, by its whole name; status 1.
TEST_F(Win32ReplacingFault, HanpatNamesTheOnlyCopyInItsMessage) {
  const Bytes font = hanpat::testing::pattern_file(2, 2, 16, {0x81, 0x82});
  write_file(path, font);
  const hanpat::testing::RunResult r = hanpat::testing::run_program(HANPAT_COPIES_PROBE, {path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".F.pat.hanpat-old-", 0), 0u) << names[0];
  EXPECT_EQ(read_file(dir / names[0]), font);
  const std::string tail = "/" + names[0] + "\"" + hanpat::testing::message("はアクセスできません");
  ASSERT_GT(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  const std::string given = r.err.substr(1, r.err.size() - tail.size() + names[0].size());
  EXPECT_EQ(r.err[0], '"');
  EXPECT_EQ(read_file(given), font) << given;
}

// patview in that case, writing a font over an earlier output: the old
// output stays whole under the backup name, and the message names it.
TEST_F(Win32ReplacingFault, PatviewNamesTheOnlyCopyOfItsOldOutput) {
  write_file(path, hanpat::testing::pattern_file(2, 2, 8, {0x81, 0x42}));
  const std::string output = dir / "F.bdf";
  write_file(output, kOld);
  const hanpat::testing::RunResult r =
      hanpat::testing::run_program(HANPAT_COPIES_PROBE, {"patview", "--bdf", output, path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "F.pat");
  EXPECT_EQ(names[0].rfind(".F.bdf.hanpat-old-", 0), 0u) << names[0];
  EXPECT_EQ(read_file(dir / names[0]), kOld);
  const std::string said = "patview: " + output + ": access denied; the old file is kept only as ";
  ASSERT_EQ(r.err.rfind(said, 0), 0u) << r.err;
  const std::string given = r.err.substr(said.size(), r.err.size() - said.size() - 1);
  EXPECT_EQ(given.substr(given.rfind('/') + 1), names[0]);
  EXPECT_EQ(read_file(given), kOld);
}

}  // namespace
}  // namespace hanpat::platform
