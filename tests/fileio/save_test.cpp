// The save through the in-memory services: which path each file takes,
// that any single call failing leaves the original bytes and nothing beside
// them, which failures of the replacing path turn into a write in place,
// and that the file saved is the file loaded.
#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "error/error_code.h"
#include "fileio/fileio.h"
#include "fileio/save_policy.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::fileio {
namespace {

using hanpat::platform::FileKind;
using hanpat::platform::Op;
using hanpat::testing::exit_status;
using hanpat::testing::in_order;
using hanpat::testing::message;

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd', '0', '1', '2', '3', '4', '5', '6'};
const std::vector<std::uint8_t> kNew = {'N', 'E', 'W', '0', '1', '2', '3', '4', '5', '6'};
constexpr std::uint16_t kLength = 3;  // the new content: "NEW"

constexpr int kFailure = platform::kGeneralFailure;  // translates to -1: no fallback

/// How a file looks to a user: its bytes and what a listing shows of it.
struct Seen {
  std::vector<std::uint8_t> bytes;
  std::uint32_t permissions, owner, group;
  std::map<std::string, std::string> attributes;
  std::uint32_t flags;
  bool operator==(const Seen&) const = default;
};

const std::map<std::string, std::string> kAttributes = {{"system.posix_acl_access", "acl"},
                                                        {"user.origin", "PC-9801"}};

/// What the file "F" is at the start, for the paths' table.
struct Layout {
  std::uint64_t links = 1;
  FileKind kind = FileKind::regular;
  bool foreign_owner = false;
  bool append_only_folder = false;
  bool unreadable_folder = false;
  bool copies_lose_attributes = false;
  bool exchangeless_folder = false;  // FUSE, NFS and the like
  bool keeps_start = true;  // the load keeps the bytes to be rewritten, as the command does
};

class SafeSaveTest : public hanpat::testing::FakeTest {
 protected:
  /// Starts over with the one file "F": the old bytes, mode 0640, owner
  /// 1234, group 99, two extended attributes and a flag, laid out as
  /// `layout` says, and loaded.
  void lay_out(const Layout& layout = {}) {
    fake = platform::FakeSystem();
    console::select_driver(console::stdout_driver);
    error_code = 0;
    platform::FakeFile& file = fake.file("F");
    file.bytes = kOld;
    file.permissions = 0640;
    file.owner = 1234;
    file.group = 99;
    file.attributes = kAttributes;
    file.flags = 0x4000;
    file.kind = layout.kind;
    for (std::uint64_t i = 1; i < layout.links; ++i) fake.link("F", "F" + std::to_string(i));
    if (layout.foreign_owner) fake.foreign_ids.insert(1234);
    if (layout.append_only_folder) fake.append_only_folders.insert("");
    if (layout.unreadable_folder) fake.unreadable_folders.insert("");
    if (layout.copies_lose_attributes) fake.copy_losing_folders.insert("");
    if (layout.exchangeless_folder) fake.exchangeless_folders.insert("");
    std::uint16_t count = 0;
    loaded_ = LoadedFile{};
    buffer_.reset(load_whole_file("F", count, loaded_));
    ASSERT_NE(buffer_, nullptr);
    if (layout.keeps_start) keep_start(loaded_, buffer_.get(), kLength);
    fake.calls.clear();
    fake.signals_held.clear();
  }

  /// Saves the new content over "F", as the command does, with the whole
  /// image; gives the exit status, 0 when it returned.
  int save() {
    return exit_status([&] { save_whole_file("F", "", kNew.data(), kLength, kNew.size(), loaded_); });
  }

  /// The files as a user sees them, by name.
  std::map<std::string, Seen> seen() {
    std::map<std::string, Seen> all;
    for (const auto& [name, number] : fake.names) {
      const platform::FakeFile& f = fake.files[number];
      all[name] = {f.bytes, f.permissions, f.owner, f.group, f.attributes, f.flags};
    }
    return all;
  }

  /// The files as they are at the start (with `links` names), F holding
  /// `bytes`.
  std::map<std::string, Seen> only_f(const std::vector<std::uint8_t>& bytes,
                                     std::uint64_t links = 1) const {
    std::map<std::string, Seen> all;
    const Seen f{bytes, 0640, 1234, 99, kAttributes, 0x4000};
    all["F"] = f;
    for (std::uint64_t i = 1; i < links; ++i) all["F" + std::to_string(i)] = f;
    return all;
  }

  bool called(const std::string& call) const {
    return std::find(fake.calls.begin(), fake.calls.end(), call) != fake.calls.end();
  }

  /// Whether the content went to a hidden copy that was switched in.
  bool replaced() const { return std::any_of(fake.calls.begin(), fake.calls.end(), [](const auto& c) {
      return c.rfind("exchange_at", 0) == 0 || c.rfind("rename_at", 0) == 0;
    }); }

  /// The index of the first call `call`; fails the test when there is none.
  std::size_t index_of(const std::string& call) const {
    auto found = std::find(fake.calls.begin(), fake.calls.end(), call);
    EXPECT_NE(found, fake.calls.end()) << call;
    return static_cast<std::size_t>(found - fake.calls.begin());
  }

  LoadedFile loaded_;
  OwnedBytes buffer_;
};

const std::string kDiskFull = message("ディスクがいっぱいです");
const std::string kDefault = message("エラー #-1 が発生しました");
const std::string kAccess = "\"F\"" + message("はアクセスできません");

TEST_F(SafeSaveTest, ReplacesTheFileWithACopyThatKeepsWhatUsersSee) {
  lay_out();
  EXPECT_EQ(save(), 0);
  const std::vector<std::string>& calls = fake.calls;
  // What only an empty copy takes, its bytes, then what they would clear;
  // the copy flushed and closed before the switch, the old file seen and
  // removed, the folder flushed after.
  // The copy moved aside to a name the cleanup line never matches just
  // before the exchange, a name that holds no file.
  EXPECT_TRUE(in_order(calls, {"create_at .F.hanpat-1", "prepare_copy", "write 10",
                               "copy_attributes", "sync", "close", "rename_to_free_at .F.hanpat-1 .F.hanpat-other-2",
                               "exchange_at .F.hanpat-other-2 F", "status_at .F.hanpat-other-2",
                               "remove_at .F.hanpat-other-2", "sync"}));
  // Nothing is written through the original on this path.
  EXPECT_FALSE(hanpat::testing::made(calls, "write 3"));
  // After the folder's flush, only the handles are closed.
  const auto last_sync = std::find(calls.rbegin(), calls.rend(), "sync").base();
  EXPECT_TRUE(std::all_of(last_sync, calls.end(), [](const auto& c) { return c == "close"; }));
  EXPECT_EQ(seen(), only_f(kNew));
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_EQ(fake.err, "");
}

TEST_F(SafeSaveTest, SignalsWaitFromTheFirstWriteUntilTheFileIsWholeAgain) {
  for (const Layout& layout : {Layout{}, Layout{.links = 2}}) {
    lay_out(layout);
    EXPECT_EQ(save(), 0);
    for (std::size_t k = 0; k < fake.calls.size(); ++k) {
      const std::string& call = fake.calls[k];
      const bool changes = call.rfind("create_at", 0) == 0 || call.rfind("write", 0) == 0 ||
                           call.rfind("exchange_at", 0) == 0 || call.rfind("remove_at", 0) == 0 ||
                           call == "copy_attributes" || call == "restore_privileges";
      if (changes) {
        EXPECT_TRUE(fake.signals_held[k]) << k << ": " << call;
      }
    }
    EXPECT_FALSE(fake.holding_signals());
  }
}

TEST_F(SafeSaveTest, TheLockIsHeldUntilTheSaveIsDone) {
  lay_out();
  ASSERT_EQ(save(), 0);
  const std::size_t exchange = index_of("exchange_at .F.hanpat-other-2 F");
  lay_out();
  fake.before_call(exchange, [&] { EXPECT_TRUE(fake.locked("F")); });
  EXPECT_EQ(save(), 0);
  EXPECT_FALSE(fake.locked("F"));
  EXPECT_EQ(fake.open_handles(), 0u);
}

struct PathCase {
  const char* name;
  Layout layout;
  bool replaced;  // through a hidden copy, or else in place
  // The folder's status asked for: the file's own status leaves a copy
  // possible.
  bool asks_the_folder;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

const PathCase kPaths[] = {
    {"one_plain_file_is_replaced", {}, true, true},
    {"hard_links_in_place", {.links = 2}, false, false},
    {"block_device_in_place", {.kind = FileKind::block_device}, false, false},
    {"foreign_owner_in_place", {.foreign_owner = true}, false, false},
    {"append_only_folder_in_place", {.append_only_folder = true}, false, true},
    {"folder_of_unknown_flags_in_place", {.unreadable_folder = true}, false, true},
    {"folder_whose_copies_lose_attributes_in_place", {.copies_lose_attributes = true}, false, true},
    {"file_system_that_cannot_exchange_in_place", {.exchangeless_folder = true}, false, true},
};

class SavePathTest : public SafeSaveTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SavePathTest, TakesItsPathAndKeepsTheFile) {
  const PathCase& c = GetParam();
  lay_out(c.layout);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(replaced(), c.replaced);
  EXPECT_EQ(called("create_at .F.hanpat-1"), c.replaced);
  EXPECT_EQ(called("folder_status"), c.asks_the_folder);
  EXPECT_EQ(seen(), only_f(kNew, c.layout.links));
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(fake.open_handles(), 0u);
}

// Any one call of the save refused, or a write torn after one byte: until
// the new content is in place (switched in and the old file seen under the
// copy's name, or written and flushed), the original stays byte for byte
// with nothing beside it; a short or failed write, a failed give-back of
// what the write took, or a failed flush says the disk is full, anything
// else gives its own code. Afterwards the file stays converted: a failed
// flush of the folder is no failure, a refused close of the file or of the
// loaded file is reported, and an old file that cannot be removed stays
// beside under the copy's name.
TEST_P(SavePathTest, AnyCallFailingLeavesTheOriginal) {
  const PathCase& c = GetParam();
  lay_out(c.layout);
  ASSERT_EQ(save(), 0);
  const std::vector<std::string> calls = fake.calls;
  // The save closes the file, its folder and then the loaded file.
  const std::size_t folder_close = calls.size() - 2;

  bool converted = false;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const bool is_write = calls[k].rfind("write", 0) == 0;
    const bool writes = is_write || calls[k] == "restore_privileges";
    // The file's flush follows its bytes and what is given to it after them.
    const bool is_flush = calls[k] == "sync" && (calls[k - 1].rfind("write", 0) == 0 ||
                                                 calls[k - 1] == "restore_privileges" ||
                                                 calls[k - 1] == "copy_attributes");
    for (bool torn : {false, true}) {
      if (torn && !is_write) continue;
      SCOPED_TRACE("call " + std::to_string(k) + (torn ? " torn: " : " refused: ") + calls[k]);
      lay_out(c.layout);
      if (torn) {
        fake.tear_call(k, 1, kFailure);
      } else {
        fake.refuse_call(k, kFailure);
      }
      const int status = save();
      if (calls[k] == "listed_name F" || calls[k] == "prepare_copy" ||
          calls[k] == "copy_attributes" || calls[k] == "folder_status") {
        // Written in place instead: a folder that cannot be told is taken
        // for one that refuses a copy.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen(), only_f(kNew, c.layout.links));
      } else if (calls[k] == "remove_at .F.hanpat-other-2") {
        EXPECT_EQ(status, 0);
        auto expected = only_f(kNew);
        expected[".F.hanpat-other-2"] = only_f(kOld)["F"];
        EXPECT_EQ(seen(), expected);
      } else if (converted) {
        const bool reported = calls[k] == "close" && k != folder_close;
        EXPECT_EQ(status, reported ? 1 : 0);
        EXPECT_EQ(fake.err, reported ? kDefault : "");
        EXPECT_EQ(seen(), only_f(kNew, c.layout.links));
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(fake.err, writes || is_flush ? kDiskFull : kDefault);
        EXPECT_EQ(seen(), only_f(kOld, c.layout.links));
      }
      EXPECT_EQ(fake.out, "");
      EXPECT_EQ(fake.open_handles(), 0u);
      EXPECT_FALSE(fake.holding_signals());
    }
    // The look at what the exchange brought out.
    const bool after_exchange = k > 0 && calls[k - 1].rfind("exchange_at", 0) == 0;
    if ((calls[k] == "status_at .F.hanpat-other-2" && after_exchange) ||
        (!c.replaced && is_flush)) {
      converted = true;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SavePathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
  const char* name;
  Op op;  // the call of the replacing path that fails
  int failure;
  bool no_exchange = false;  // on a file system that cannot exchange
  bool folds_case = false;   // on a file system that folds case
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackTest : public SafeSaveTest, public ::testing::WithParamInterface<FallbackCase> {};

// A copy that cannot be made, filled, given what users see of the file or
// renamed for a reason that a write in place does not share: the file is
// written in place, and nothing is left beside it.
TEST_P(FallbackTest, WritesInPlaceAndLeavesNothingBeside) {
  const FallbackCase& c = GetParam();
  lay_out();
  fake.no_exchange = c.no_exchange;
  if (c.folds_case) fake.case_folding_folders.insert("");
  fake.refuse(c.op, c.failure);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(seen(), only_f(kNew));
  EXPECT_EQ(fake.file("F").bytes, kNew);
  EXPECT_TRUE(called("write 3"));  // the content alone, over the start
  EXPECT_EQ(fake.open_handles(), 0u);
}

const FallbackCase kFallbacks[] = {
    {"folder_may_not_be_written", Op::create_at, platform::kAccessDenied},
    {"no_inode_for_the_copy", Op::create_at, platform::kDiskFull},
    {"copy_name_too_long", Op::create_at, platform::kPathNotFound},
    {"copy_name_invalid_there", Op::create_at, platform::kInvalidParameter},
    {"no_handle_for_the_copy", Op::create_at, platform::kTooManyOpenFiles},
    {"spelling_in_the_folder_unknown", Op::listed_name, platform::kFileNotFound, false,
     true},
    {"empty_copy_cannot_be_prepared", Op::prepare_copy, platform::kAccessDenied},
    {"attributes_cannot_be_given", Op::copy_attributes, platform::kAccessDenied},
    {"attributes_other_failure", Op::copy_attributes, platform::kGeneralFailure},
    {"no_room_for_the_copy", Op::write, platform::kDiskFull},
    {"no_room_at_the_flush", Op::sync, platform::kDiskFull},
    {"no_room_at_the_close", Op::close, platform::kDiskFull},
    {"exchange_refused", Op::exchange_at, platform::kAccessDenied},
    {"exchange_across_devices", Op::exchange_at, platform::kNotSameDevice},
    {"exchange_over_a_mount_point", Op::exchange_at, platform::kSharingViolation},
    {"rename_refused", Op::rename_at, platform::kAccessDenied, true},
    {"rename_across_devices", Op::rename_at, platform::kNotSameDevice, true},
    {"rename_over_a_mount_point", Op::rename_at, platform::kSharingViolation, true},
    {"move_aside_refused", Op::rename_to_free_at, platform::kAccessDenied},
    {"move_aside_across_devices", Op::rename_to_free_at, platform::kNotSameDevice},
};

INSTANTIATE_TEST_SUITE_P(Failures, FallbackTest, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

/// The call that each step of the policy makes first, where refusing it
/// fails the step itself in the fake's plain layout.
struct StepCall {
  fileio::Step step;
  Op op;
};

constexpr StepCall kStepCalls[] = {
    {fileio::Step::spell, Op::listed_name},   {fileio::Step::create, Op::create_at},
    {fileio::Step::prepare, Op::prepare_copy}, {fileio::Step::write, Op::write},
    {fileio::Step::give, Op::copy_attributes}, {fileio::Step::flush, Op::sync},
    {fileio::Step::close, Op::close},          {fileio::Step::move_aside, Op::rename_to_free_at},
    {fileio::Step::exchange, Op::exchange_at},
};

// Each step refused with each failure the hosts give does what the policy
// table says of it: written in place with nothing left beside, or a
// failure that leaves the file as it was.
TEST_F(SafeSaveTest, EveryStepFailsAsThePolicySays) {
  for (const StepCall& c : kStepCalls) {
    for (const platform::Failure failure : platform::kAllFailures) {
      // A name taken is chosen again; an exchange that Windows lacks is a
      // rename there (rename_in).
      if ((c.step == fileio::Step::create || c.step == fileio::Step::move_aside) &&
          failure == platform::kFileExists) {
        continue;
      }
      if (c.step == fileio::Step::exchange && failure == platform::kNotSupported &&
          platform::kReplacesWithoutExchange) {
        continue;
      }
      SCOPED_TRACE(std::string(platform::op_name(c.op)) + " refused with " +
                   std::to_string(failure));
      lay_out();
      fake.case_folding_folders.insert("");
      fake.refuse(c.op, failure);
      const fileio::Then then = fileio::after_failure(c.step, failure);
      const int status = save();
      EXPECT_EQ(fake.open_handles(), 0u);
      if (then == fileio::Then::in_place) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(seen(), only_f(kNew));
        EXPECT_TRUE(called("write 3"));
        continue;
      }
      EXPECT_EQ(status, 1);
      EXPECT_EQ(seen(), only_f(kOld));
      if (then == fileio::Then::fail_disk_full) {
        EXPECT_EQ(fake.err, kDiskFull);
      } else if (then == fileio::Then::name_taken) {
        EXPECT_EQ(fake.err, kAccess);
      }
    }
  }
}

// A write in place cut short puts back the bytes it reached: those the
// load kept, without reading the file again, unless the file's length
// changed since the load (another program wrote it) or nothing was kept;
// then they are read from the file as it is.
TEST_F(SafeSaveTest, AWriteInPlaceCutShortPutsBackTheBytesAsTheyWere) {
  const struct {
    const char* name;
    bool keeps_start;
    bool grown;  // by another program, after the load
    bool reads;
  } cases[] = {
      {"kept", true, false, false},
      {"not_kept", false, false, true},
      {"kept_but_the_file_grew", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out({.links = 2, .keeps_start = c.keeps_start});
    std::vector<std::uint8_t> before = kOld;
    if (c.grown) {
      fake.file("F").bytes.push_back('7');
      before.push_back('7');
    }
    ASSERT_EQ(save(), 0);
    const std::size_t write = index_of("write 3");
    lay_out({.links = 2, .keeps_start = c.keeps_start});
    if (c.grown) fake.file("F").bytes.push_back('7');
    fake.tear_call(write, 1, platform::kDiskFull);
    EXPECT_EQ(save(), 1);
    EXPECT_EQ(fake.err, kDiskFull);
    EXPECT_EQ(fake.file("F").bytes, before);
    EXPECT_EQ(called("read 3"), c.reads);
  }
}

TEST_F(SafeSaveTest, FullDiskForTheCopyIsWrittenInPlace) {
  lay_out();
  fake.limit_room(4);  // less than the copy's 10 bytes; the content needs none
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(seen(), only_f(kNew));
  EXPECT_EQ(fake.err, "");
}

TEST_F(SafeSaveTest, CopyThatCannotBeRemovedIsTheOnlyLeftover) {
  // An append-only folder whose flags could not be read: the exchange and
  // the removal are refused, the file is written in place.
  lay_out();
  fake.refuse(Op::exchange_at, platform::kAccessDenied);
  fake.refuse(Op::remove_at, platform::kAccessDenied);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.file("F").bytes, kNew);
  EXPECT_TRUE(fake.exists(".F.hanpat-other-2"));
}

// The copy's name, and the name it moves aside to, each taken by another
// file: the next name is tried, and the other file stays as it was.
TEST_F(SafeSaveTest, CopyNameTakenIsTriedAgainUnderAnother) {
  const struct {
    const char* taken;
    const char* then;
  } cases[] = {
      {".F.hanpat-1", "create_at .F.hanpat-2"},
      {".F.hanpat-other-2", "rename_to_free_at .F.hanpat-1 .F.hanpat-other-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    lay_out();
    fake.file(c.taken).bytes = {'x'};
    EXPECT_EQ(save(), 0);
    EXPECT_TRUE(called(c.then));
    EXPECT_EQ(fake.file(c.taken).bytes, std::vector<std::uint8_t>{'x'});
    EXPECT_EQ(fake.file("F").bytes, kNew);
  }
}

TEST_F(SafeSaveTest, NoFreeNameForTheCopyIsWrittenInPlace) {
  lay_out();
  for (int i = 1; i <= 16; ++i) fake.refuse(Op::create_at, platform::kFileExists, i);
  EXPECT_EQ(save(), 0);
  EXPECT_TRUE(called("create_at .F.hanpat-10"));  // the sixteenth name
  EXPECT_FALSE(called("create_at .F.hanpat-11"));
  EXPECT_EQ(seen(), only_f(kNew));
}

TEST_F(SafeSaveTest, FileChangedSinceTheLoadKeepsItsNewTail) {
  lay_out();
  fake.file("F").bytes.push_back('7');  // another program grew it since the load
  EXPECT_EQ(save(), 0);
  std::vector<std::uint8_t> expected = kNew;
  expected.push_back('7');
  EXPECT_EQ(fake.file("F").bytes, expected);
  EXPECT_TRUE(called("read 11"));
}

struct SwapCase {
  const char* name;
  void (*swap)(platform::FakeSystem&);
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwappedNameTest : public SafeSaveTest, public ::testing::WithParamInterface<SwapCase> {};

// Between the load and the save another user swaps the name: the file saved
// must be the file loaded, so nothing is written or created anywhere.
TEST_P(SwappedNameTest, IsAccessDeniedAndTouchesNothing) {
  lay_out();
  fake.file("victim").bytes = {'v'};
  GetParam().swap(fake);
  const auto before = seen();
  const auto links = fake.symlinks;
  EXPECT_EQ(save(), 1);
  EXPECT_EQ(fake.err, kAccess);
  EXPECT_EQ(seen(), before);
  EXPECT_EQ(fake.symlinks, links);
  EXPECT_FALSE(called("create_at .F.hanpat-1"));
  EXPECT_EQ(fake.open_handles(), 0u);
}

const SwapCase kSwaps[] = {
    {"symbolic_link_in_its_place",
     [](platform::FakeSystem& f) {
       f.names["F-old"] = f.names["F"];
       f.names.erase("F");
       f.symlinks["F"] = "victim";
     }},
    {"another_file_in_its_place",
     [](platform::FakeSystem& f) {
       f.names["F-old"] = f.names["F"];
       f.names["F"] = f.names["victim"];
     }},
    {"gone", [](platform::FakeSystem& f) { f.names.erase("F"); }},
};

INSTANTIATE_TEST_SUITE_P(Swaps, SwappedNameTest, ::testing::ValuesIn(kSwaps),
                         [](const auto& info) { return std::string(info.param.name); });

struct SwitchCase {
  const char* name;
  /// What another program does to the folder right before the switch.
  void (*meanwhile)(platform::FakeSystem&);
  int status;
  /// The names afterwards and what each holds: the old bytes, the new, or
  /// the other program's 'v'.
  std::map<std::string, std::vector<std::uint8_t>> after;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::uint8_t> kOther = {'v'};

const SwitchCase kSwitches[] = {
    // Its file must survive as it is; the loaded one was its to replace.
    {"another_file_renamed_onto_the_name",
     [](platform::FakeSystem& f) {
       f.names["F"] = f.names["other"];
       f.names.erase("other");
     },
     1, {{"F", kOther}}},
    // Nothing comes back under the old name.
    {"file_moved_away",
     [](platform::FakeSystem& f) {
       f.names["G"] = f.names["F"];
       f.names.erase("F");
     },
     1, {{"G", kOld}, {"other", kOther}}},
    // The names stay together: written in place.
    {"file_given_another_name", [](platform::FakeSystem& f) { f.names["H"] = f.names["F"]; }, 0,
     {{"F", kNew}, {"H", kNew}, {"other", kOther}}},
};

class SwitchTest : public SafeSaveTest,
                   public ::testing::WithParamInterface<std::tuple<SwitchCase, bool>> {};

// Another program changes the name while the copy is made: the switch never
// replaces a file that is not the one loaded, never brings a moved file
// back, and never parts a file from a name it gained; with or without a
// file system that exchanges, and with nothing left beside.
TEST_P(SwitchTest, ReplacesOnlyTheLoadedFileWithOneName) {
  const SwitchCase& c = std::get<0>(GetParam());
  const bool exchanges = std::get<1>(GetParam());
  lay_out();
  fake.no_exchange = !exchanges;
  fake.file("other").bytes = kOther;
  ASSERT_EQ(save(), 0);
  const std::size_t at = index_of(exchanges ? "exchange_at .F.hanpat-other-2 F" : "status_at F");

  lay_out();
  fake.no_exchange = !exchanges;
  fake.file("other").bytes = kOther;
  fake.before_call(at, [&] { c.meanwhile(fake); });
  EXPECT_EQ(save(), c.status);
  EXPECT_EQ(fake.err, c.status == 0 ? "" : kAccess);
  std::map<std::string, std::vector<std::uint8_t>> after;
  for (const auto& [name, number] : fake.names) after[name] = fake.files[number].bytes;
  EXPECT_EQ(after, c.after);
  if (c.status == 0) {
    EXPECT_EQ(fake.names["F"], fake.names["H"]);
  }
  EXPECT_EQ(fake.open_handles(), 0u);
}

/// With the exchange, and where the host replaces without one (Windows)
/// with a plain rename too; elsewhere a refused exchange writes in place.
constexpr bool kSwitchWays[] = {true, false};
constexpr std::size_t kSwitchWaysHere = platform::kReplacesWithoutExchange ? 2 : 1;

INSTANTIATE_TEST_SUITE_P(Switches, SwitchTest,
                         ::testing::Combine(::testing::ValuesIn(kSwitches),
                                            ::testing::ValuesIn(kSwitchWays, kSwitchWays + kSwitchWaysHere)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_exchanged" : "_renamed");
                         });

// Where only the refused exchange tells that the file system cannot
// switch a copy in, the copy goes and the file is written in place; a host
// that replaces in one step renames the copy in instead.
TEST_F(SafeSaveTest, RefusedExchangeRemovesTheCopyAndWritesInPlace) {
  lay_out();
  fake.no_exchange = true;
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(seen(), only_f(kNew));
  EXPECT_EQ(called("write 3"), !platform::kReplacesWithoutExchange);
  EXPECT_EQ(called("remove_at .F.hanpat-other-2"), !platform::kReplacesWithoutExchange);
  EXPECT_EQ(fake.open_handles(), 0u);
}

struct UndoCase {
  const char* name;
  /// What another program does right before the exchange, and right before
  /// the exchange that undoes it.
  void (*before_exchange)(platform::FakeSystem&);
  void (*before_undo)(platform::FakeSystem&);
  bool undo_refused;
  int status;
  std::string err;
  /// The names afterwards and what each holds.
  std::map<std::string, std::vector<std::uint8_t>> after;
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::uint8_t> kLater = {'w'};

void nothing(platform::FakeSystem&) {}
void link_the_font(platform::FakeSystem& f) { f.names["H"] = f.names["F"]; }
void rename_other_onto_the_name(platform::FakeSystem& f) {
  f.names["F"] = f.names["other"];
  f.names.erase("other");
}
void rename_later_onto_the_name(platform::FakeSystem& f) {
  f.names["F"] = f.names["later"];
  f.names.erase("later");
}

const UndoCase kUndos[] = {
    // The undoing exchange fails: the name keeps the converted font, and
    // the other program's name the old one; nothing stays beside.
    {"font_linked_then_undo_refused", link_the_font, nothing, true, 1, kAccess,
     {{"F", kNew}, {"H", kOld}, {"later", kLater}, {"other", kOther}}},
    // The other program's file that came out is set aside under a name the
    // cleanup line never matches.
    {"other_file_then_undo_refused", rename_other_onto_the_name, nothing, true, 1, kAccess,
     {{"F", kNew}, {".F.hanpat-other-2", kOther}, {"later", kLater}}},
    // A second file renamed onto the name before the undoing exchange
    // replaced the copy: it is what the name holds in the end, as the other
    // program left it, and its first file is set aside.
    {"other_file_renamed_onto_the_name_twice", rename_other_onto_the_name,
     rename_later_onto_the_name, false, 1, kAccess,
     {{"F", kLater}, {".F.hanpat-other-2", kOther}}},
    {"font_linked_then_other_file_renamed_onto_the_name", link_the_font,
     rename_later_onto_the_name, false, 1, kAccess,
     {{"F", kLater}, {"H", kOld}, {"other", kOther}}},
};

class UndoTest : public SafeSaveTest, public ::testing::WithParamInterface<UndoCase> {};

// The exchange back that undoes a switch, met by another program's change
// or refused: every file survives under a name, another program's never
// under one that the cleanup line matches, and the run reports the failure
// that stopped it.
TEST_P(UndoTest, EveryFileSurvivesAndNoneOfAnotherProgramIsLeftAsTheCopy) {
  const UndoCase& c = GetParam();
  lay_out();
  ASSERT_EQ(save(), 0);
  const std::size_t at = index_of("exchange_at .F.hanpat-other-2 F");
  lay_out();
  fake.file("other").bytes = kOther;
  fake.file("later").bytes = kLater;
  fake.before_call(at, [&] { c.before_exchange(fake); });
  // The exchange, the look at what came out, then the exchange back.
  fake.before_call(at + 2, [&] { c.before_undo(fake); });
  if (c.undo_refused) fake.refuse_call(at + 2, platform::kAccessDenied);
  EXPECT_EQ(save(), c.status);
  EXPECT_EQ(fake.calls[at + 2], "exchange_at .F.hanpat-other-2 F");
  EXPECT_EQ(fake.err, c.err);
  std::map<std::string, std::vector<std::uint8_t>> after;
  for (const auto& [name, number] : fake.names) after[name] = fake.files[number].bytes;
  EXPECT_EQ(after, c.after);
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_FALSE(fake.holding_signals());
}

INSTANTIATE_TEST_SUITE_P(Undos, UndoTest, ::testing::ValuesIn(kUndos),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafeSaveTest, CopyNameTakenOverIsNeverRemoved) {
  // Another program puts a file of its own under the copy's name before the
  // exchange, which then fails: that file stays.
  lay_out();
  ASSERT_EQ(save(), 0);
  const std::size_t at = index_of("exchange_at .F.hanpat-other-2 F");
  lay_out();
  fake.file("other").bytes = kOther;
  fake.before_call(at, [&] {
    fake.names[".F.hanpat-other-2"] = fake.names["other"];
    fake.names.erase("other");
  });
  fake.refuse_call(at, kFailure);
  EXPECT_EQ(save(), 1);
  EXPECT_EQ(fake.file(".F.hanpat-other-2").bytes, kOther);
  EXPECT_EQ(fake.file("F").bytes, kOld);
}

TEST_F(SafeSaveTest, WhatAWriteTakesFromTheFileIsGivenBack) {
  struct Case {
    const char* name;
    Layout layout;
    bool kept;  // the owner writes, or another user who may not give back
  };
  const Case cases[] = {{"replaced", {}, true},
                        {"in place", {.links = 2}, true},
                        {"in place by another user", {.foreign_owner = true}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(c.layout);
    platform::FakeFile& file = fake.file("F");
    file.permissions = 06755;
    file.attributes["security.capability"] = "cap";
    EXPECT_EQ(save(), 0);
    EXPECT_EQ(fake.err, "");
    EXPECT_EQ(fake.file("F").bytes, kNew);
    EXPECT_EQ(fake.file("F").permissions, c.kept ? 06755u : 0755u);
    EXPECT_EQ(fake.file("F").attributes.count("security.capability"), c.kept ? 1u : 0u);
  }
}

// A program whose owner may not set its capability: no copy could be given
// it, so the file is written in place before any copy is filled, and loses
// the capability as any plain write by its owner does.
TEST_F(SafeSaveTest, ACapabilityTheUserMayNotSetSendsTheSaveInPlace) {
  lay_out();
  fake.file("F").attributes["security.capability"] = "cap";
  fake.may_set_capabilities = false;
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.err, "");
  EXPECT_TRUE(called("write 3"));
  EXPECT_FALSE(called("write 10"));
  EXPECT_FALSE(replaced());
  EXPECT_EQ(fake.file("F").bytes, kNew);
  EXPECT_EQ(fake.file("F").attributes, kAttributes);
  EXPECT_EQ(fake.names.size(), 1u);
}

TEST_F(SafeSaveTest, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  fake = platform::FakeSystem();
  fake.file("fonts/T").bytes = kOld;
  fake.symlinks["F"] = "fonts/T";
  std::uint16_t count = 0;
  buffer_.reset(load_whole_file("F", count, loaded_));
  ASSERT_NE(buffer_, nullptr);
  EXPECT_EQ(save(), 0);
  EXPECT_EQ(fake.symlinks, (std::map<std::string, std::string>{{"F", "fonts/T"}}));
  EXPECT_EQ(fake.names.size(), 1u);
  EXPECT_EQ(fake.file("fonts/T").bytes, kNew);
  EXPECT_TRUE(called("exchange_at .T.hanpat-other-2 T"));
}

TEST_F(SafeSaveTest, CreatedFileIsRemovedWhenItsWriteFails) {
  for (bool torn : {true, false}) {
    fake = platform::FakeSystem();
    // real_name, open_folder, open_write_at, create_at, write
    if (torn) {
      fake.tear_call(4, 1, kFailure);
    } else {
      fake.refuse_call(4, kFailure);
    }
    LoadedFile nothing;
    EXPECT_EQ(exit_status([&] { save_whole_file("N", "", kNew.data(), kLength, kLength, nothing); }),
              1);
    EXPECT_EQ(fake.calls[4], "write 3");
    EXPECT_TRUE(fake.names.empty());
    EXPECT_EQ(fake.err, kDiskFull);
  }
}

}  // namespace
}  // namespace hanpat::fileio
