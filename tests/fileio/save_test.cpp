// The save through the in-memory services: whatever single call fails, the
// stored files hold the original bytes and nothing else, and the report is
// the one the failure calls for.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fileio/error_code.h"
#include "fileio/fileio.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::fileio {
namespace {

using hanpat::platform::FakeExit;
using hanpat::platform::FakeFile;
using hanpat::testing::message;

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd', '0', '1', '2', '3', '4', '5', '6'};
const std::uint8_t kData[] = {'N', 'E', 'W'};
const std::vector<std::uint8_t> kNew = {'N', 'E', 'W', '0', '1', '2', '3', '4', '5', '6'};

constexpr int kFailure = platform::kGeneralFailure;  // translates to -1: no fallback

/// How a file looks to a user: its bytes and what a listing shows of it.
struct Seen {
  std::vector<std::uint8_t> bytes;
  std::uint32_t permissions, owner, group;
  std::uint64_t links;
  bool regular;
  bool operator==(const Seen&) const = default;
};

class SafeSaveTest : public hanpat::testing::FakeTest {
 protected:
  /// Starts over with the one file "F": the old bytes, mode 0640, owner 1234,
  /// group 99, and `links` names.
  void lay_out(std::uint64_t links = 1, bool regular = true) {
    fake = platform::FakeSystem();
    console::select_driver(console::stdout_driver);
    error_code = 0;
    FakeFile file;
    file.bytes = kOld;
    file.permissions = 0640;
    file.owner = 1234;
    file.group = 99;
    file.links = links;
    file.regular = regular;
    fake.files["F"] = file;
  }

  /// Saves the new data over "F", handing over only the new bytes or, with
  /// `whole_image`, the whole narrowed image; gives the exit status, 0 when
  /// it returned.
  int save(bool whole_image = false) {
    try {
      if (whole_image) {
        save_whole_file("F", "", kNew.data(), sizeof kData, kNew.size());
      } else {
        save_whole_file("F", "", kData, sizeof kData);
      }
      return 0;
    } catch (const FakeExit& e) {
      return e.status;
    }
  }

  std::map<std::string, Seen> seen() const {
    std::map<std::string, Seen> all;
    for (const auto& [name, f] : fake.files) {
      all[name] = {f.bytes, f.permissions, f.owner, f.group, f.links, f.regular};
    }
    return all;
  }

  /// The files as they are at the start, with F holding `bytes`.
  std::map<std::string, Seen> only_f(const std::vector<std::uint8_t>& bytes, std::uint64_t links = 1,
                                     bool regular = true) const {
    return {{"F", Seen{bytes, 0640, 1234, 99, links, regular}}};
  }
};

const std::string kDiskFull = message("ディスクがいっぱいです");
const std::string kDefault = message("エラー #-1 が発生しました");

TEST_F(SafeSaveTest, ReplacesTheFileWithTheWholeNewContent) {
  lay_out();
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"open_write F", "status", "open_read F", "read 10", "close",
                                      "real_name F", "create_beside F", "copy_owner_and_mode",
                                      "close", "write 10", "sync", "close",
                                      "rename .F.hanpat-1 F", "sync_folder_of F"}));
  EXPECT_EQ(seen(), only_f(kNew));
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_EQ(fake.err, "");
}

TEST_F(SafeSaveTest, WholeImageIsWrittenWithoutReadingTheFileAgain) {
  lay_out();
  EXPECT_EQ(save(true), 0);
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"open_write F", "status", "real_name F", "create_beside F",
                                      "copy_owner_and_mode", "close", "write 10", "sync", "close",
                                      "rename .F.hanpat-1 F", "sync_folder_of F"}));
  EXPECT_EQ(seen(), only_f(kNew));
}

TEST_F(SafeSaveTest, ImageOfAnotherLengthThanTheFileReadsItAgain) {
  lay_out();
  fake.files["F"].bytes.push_back('7');  // grown since the load
  EXPECT_EQ(save(true), 0);
  std::vector<std::uint8_t> expected = kNew;
  expected.push_back('7');
  EXPECT_EQ(fake.files["F"].bytes, expected);
  EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "open_read F"), fake.calls.end());
}

struct PathCase {
  const char* name;
  std::uint64_t links;
  bool regular;
  bool replaced;     // through a new file beside it, or else in place
  bool whole_image;  // the save is handed the whole image
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class SavePathTest : public SafeSaveTest, public ::testing::WithParamInterface<PathCase> {};

// Any one call of the save refused, or a write torn after one byte: before
// the rename, the original stays byte for byte with nothing beside it. A
// short or failed write or a failed flush says the disk is full; anything
// else gives its own code.
TEST_P(SavePathTest, AnyCallFailingLeavesTheOriginal) {
  const PathCase& c = GetParam();
  lay_out(c.links, c.regular);
  ASSERT_EQ(save(c.whole_image), 0);
  const std::vector<std::string> calls = fake.calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create_beside F"), c.replaced ? 1 : 0);

  bool renamed = false;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const bool is_write = calls[k].rfind("write", 0) == 0;
    for (bool torn : {false, true}) {
      if (torn && !is_write) continue;
      SCOPED_TRACE("call " + std::to_string(k) + (torn ? " torn: " : " refused: ") + calls[k]);
      lay_out(c.links, c.regular);
      if (torn) {
        fake.tear_call(k, 1, kFailure);
      } else {
        fake.refuse_call(k, kFailure);
      }
      // Past the rename the file is converted: a failed flush of its folder
      // can at worst bring the old file back, whole.
      EXPECT_EQ(save(c.whole_image), renamed ? 0 : 1);
      EXPECT_EQ(fake.out, "");
      EXPECT_EQ(fake.open_handles(), 0u);
      if (renamed) {
        EXPECT_EQ(fake.err, "");
        EXPECT_EQ(seen(), only_f(kNew, c.links, c.regular));
      } else {
        EXPECT_EQ(fake.err, is_write || calls[k] == "sync" ? kDiskFull : kDefault);
        EXPECT_EQ(seen(), only_f(kOld, c.links, c.regular));
      }
    }
    if (calls[k].rfind("rename", 0) == 0) renamed = true;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SavePathTest,
                         ::testing::Values(PathCase{"replaced", 1, true, true, false},
                                           PathCase{"replaced_from_image", 1, true, true, true},
                                           PathCase{"hard_links_in_place", 2, true, false, false},
                                           PathCase{"hard_links_from_image", 2, true, false, true},
                                           PathCase{"no_plain_file_in_place", 1, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafeSaveTest, FolderThatMayNotBeWrittenSavesInPlace) {
  lay_out();
  fake.read_only_folders.insert("");
  EXPECT_EQ(save(true), 0);
  EXPECT_EQ(seen(), only_f(kNew));
  EXPECT_EQ(fake.calls.back(), "close");
  EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "write 3"), 1);
}

TEST_F(SafeSaveTest, OwnerThatCannotBeGivenSavesInPlace) {
  for (std::uint32_t id : {1234u, 99u}) {  // the owner, then the group
    lay_out();
    fake.foreign_ids.insert(id);
    EXPECT_EQ(save(true), 0) << id;
    EXPECT_EQ(seen(), only_f(kNew)) << id;  // the new file beside it is gone again
    EXPECT_EQ(fake.err, "") << id;
  }
}

TEST_F(SafeSaveTest, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  lay_out();
  fake.files["fonts/T"] = fake.files["F"];
  fake.files.erase("F");
  fake.symlinks["F"] = "fonts/T";
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.symlinks, (std::map<std::string, std::string>{{"F", "fonts/T"}}));
  EXPECT_EQ(fake.files.size(), 1u);
  EXPECT_EQ(fake.files["fonts/T"].bytes, kNew);
  EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(), "create_beside fonts/T"),
            fake.calls.end());
}

TEST_F(SafeSaveTest, MissingFileIsCreatedWithTheData) {
  lay_out();
  fake.files.clear();
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.files.size(), 1u);
  EXPECT_EQ(fake.files["F"].bytes, std::vector<std::uint8_t>(kData, kData + 3));
}

TEST_F(SafeSaveTest, CreatedFileIsRemovedWhenItsWriteFails) {
  // open_write, create, write: the write torn after a byte, then refused.
  for (bool torn : {true, false}) {
    lay_out();
    fake.files.clear();
    if (torn) {
      fake.tear_call(2, 1, kFailure);
    } else {
      fake.refuse_call(2, kFailure);
    }
    EXPECT_EQ(save(), 1);
    EXPECT_EQ(fake.calls[2], "write 3");
    EXPECT_TRUE(fake.files.empty());
    EXPECT_EQ(fake.err, kDiskFull);
  }
}

}  // namespace
}  // namespace hanpat::fileio
