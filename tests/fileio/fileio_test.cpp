/*
 * Runs the load and the save of a whole font file against an in-memory system, and checks the
 * result, the error code, the calls made and the handles left open. A load locks the file, checks
 * that the name still leads to it, then reads it, and hands back a buffer and a LoadedFile that
 * keeps the handle and the lock. A save takes that LoadedFile, so the SaveTest cases load first,
 * or pass an empty one when nothing was loaded. Failures are set on `fake` before the call under
 * test and show up in the shared `error_code`. The tables give one case a row, and two tests drive
 * write_all and read_all directly.
 */
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "error/error_code.h"
#include "fileio/fileio.h"
#include "support/fake_test.h"

namespace hanpat::fileio {
namespace {

using hanpat::platform::FakeExit;
using hanpat::platform::FakeFile;
using hanpat::platform::Op;
using TransferTest = hanpat::testing::FakeTest;
using hanpat::testing::wide_pattern;

// The dot is looked for in the whole string, not just its last part: "dir.d/FONT" and "../FONT"
// stay as they are because of a dot in the folder. An empty name has no dot and becomes ".pat".
TEST(AddDefaultExtension, OnlyWhenNoDotAnywhere) {
  struct Case {
    const char* name;
    const char* resolved;
  };
  for (Case c : {Case{"FONT", "FONT.pat"}, Case{"FONT.FNT", "FONT.FNT"}, Case{"..\\FONT", "..\\FONT"},
                 Case{"../FONT", "../FONT"}, Case{"dir.d/FONT", "dir.d/FONT"}, Case{"FONT.", "FONT."},
                 Case{"", ".pat"}, Case{"\x82\xaa", "\x82\xaa.pat"}}) {
    OwnedName name = add_default_extension(c.name, ".pat");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name.get(), c.resolved);
  }
}

using LoadTest = hanpat::testing::FakeTest;

// 65279 is the greatest length that loads; the too_large case below refuses 65280, one byte more.
TEST_F(LoadTest, ReadsTheWholeFileAndHoldsItLocked) {
  fake.file("F.pat").bytes = wide_pattern(65279);
  std::uint16_t count = 0;
  LoadedFile loaded;
  std::uint8_t* buffer = load_whole_file("F.pat", count, loaded);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 65279);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + count), fake.file("F.pat").bytes);
  EXPECT_EQ(error_code, 0);
  // The order matters: the name is identified only once the lock is held, since another run may
  // have replaced the file while this one waited, and the bytes are read only after that.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open_read F.pat", "lock",
                                                  "identify F.pat", "read 65279"}));
  // The handle outlives the load, and the lock with it, so that a save can follow under the same
  // lock.
  EXPECT_EQ(fake.open_handles(), 1u);
  EXPECT_TRUE(fake.locked("F.pat"));
  close_loaded_file(loaded);
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_FALSE(fake.locked("F.pat"));
  EXPECT_EQ(loaded.handle, -1);
  std::free(buffer);
}

// An empty file is no failure: the buffer is still non-null, which is what tells it from a refused
// load. The count starts at 99 to show that the load itself sets it to 0.
TEST_F(LoadTest, EmptyFileLoadsWithCountZero) {
  fake.file("E").bytes = {};
  std::uint16_t count = 99;
  LoadedFile loaded;
  std::uint8_t* buffer = load_whole_file("E", count, loaded);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 0);
  close_loaded_file(loaded);
  std::free(buffer);
}

// A lock that the system lacks and a lock refused as a violation are treated alike: the load goes
// on and leaves no code behind.
TEST_F(LoadTest, LockRefusedGoesOnWithoutOne) {
  for (bool unsupported : {true, false}) {
    // A new system for each round, so that what the first round set does not reach the second.
    fake = platform::FakeSystem();
    fake.file("F").bytes = wide_pattern(64);
    if (unsupported) {
      fake.no_locks = true;
    } else {
      fake.refuse(Op::lock, platform::kLockViolation);
    }
    std::uint16_t count = 0;
    LoadedFile loaded;
    const OwnedBytes buffer(load_whole_file("F", count, loaded));
    EXPECT_NE(buffer, nullptr) << unsupported;
    EXPECT_EQ(count, 64) << unsupported;
    EXPECT_EQ(error_code, 0) << unsupported;
    close_loaded_file(loaded);
  }
}

// Calls are numbered from 0: open_read is 0, lock 1 and identify 2, so the swap below lands after
// the lock call and just before the name is looked at. The count of 96 rather than 64 shows that
// the second file was read.
TEST_F(LoadTest, NameReplacedWhileWaitingForTheLockIsOpenedAgain) {
  fake.file("F").bytes = wide_pattern(64);
  fake.file("new").bytes = wide_pattern(96);
  // While the first lock waits, a run that held it renames its copy over F.
  fake.before_call(2, [&] {
    fake.names["F"] = fake.names["new"];
    fake.names.erase("new");
  });
  std::uint16_t count = 0;
  LoadedFile loaded;
  const OwnedBytes buffer(load_whole_file("F", count, loaded));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 96);
  // The first handle let go before the name is opened again; the file read
  // is the one the name leads to once locked.
  EXPECT_TRUE(hanpat::testing::in_order(
      fake.calls, {"open_read F", "lock", "identify F", "close", "open_read F", "lock",
                   "identify F", "read 96"}));
  EXPECT_EQ(fake.open_handles(), 1u);
  close_loaded_file(loaded);
}

// The third argument of refuse picks which identify fails, here the first to the sixteenth. A
// seventeenth would succeed and give a buffer, so the null result shows that the load gives up by
// then instead of trying for ever.
TEST_F(LoadTest, NameThatNeverSettlesIsAccessDenied) {
  fake.file("F").bytes = wide_pattern(64);
  // Every look at the name after a lock finds it gone.
  for (int i = 1; i <= 16; ++i) fake.refuse(Op::identify, platform::kFileNotFound, i);
  std::uint16_t count = 0;
  LoadedFile loaded;
  EXPECT_EQ(load_whole_file("F", count, loaded), nullptr);
  EXPECT_EQ(error_code, ERR_ACCESS);
  EXPECT_EQ(fake.open_handles(), 0u);
}

// One refused load. The file really holds 64 bytes, and a `length` of -1 leaves that as the length
// reported, which is why read_refused still asks for "read 64".
struct LoadFailure {
  const char* name;
  Op op;          // the call refused, when `failure` is not 0
  int failure;
  std::int64_t length;  // the length the file reports
  platform::FileKind kind;
  // What error_code must hold: the translated failure, or -1 for a number the table does not list,
  // such as 31.
  int code;
  bool locks;  // a lock was taken before the failure
  bool reads;  // a read was made
};

// GoogleTest finds this by argument lookup and prints the case's name; without it a failing case
// would be shown as raw bytes.
void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class LoadFailureTest : public hanpat::testing::FakeTest,
                        public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, GivesNoBufferAndItsCodeAndHoldsNothing) {
  const LoadFailure& c = GetParam();
  fake.file("F").bytes = wide_pattern(64);
  fake.file("F").reported_length = c.length;
  fake.file("F").kind = c.kind;
  // Rows with failure 0 refuse no call; their length or kind alone must stop the load.
  if (c.failure != 0) fake.refuse(c.op, c.failure);
  std::uint16_t count = 0;
  LoadedFile loaded;
  EXPECT_EQ(load_whole_file("F", count, loaded), nullptr);
  EXPECT_EQ(error_code, c.code);
  EXPECT_EQ(hanpat::testing::made(fake.calls, "lock"), c.locks);
  EXPECT_EQ(hanpat::testing::made(fake.calls, "read 64"), c.reads);
  // After a failure the caller has nothing to close: the load has let its handle go and `loaded`
  // still says -1.
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_EQ(loaded.handle, -1);
}

using platform::FileKind;
// The two lengths past four gigabytes guard against a narrowed comparison: cut to 32 bits,
// 0x100000000 is 0 and 0x100000010 is 16, and both would pass as short files. These rows expect a
// lock but no read, as the length is checked between the two.
const LoadFailure kLoadFailures[] = {
    {"missing_file", Op::open_read, 2, -1, FileKind::regular, 2, false, false},
    {"path_missing", Op::open_read, 3, -1, FileKind::regular, 2, false, false},
    {"access_denied", Op::open_read, 5, -1, FileKind::regular, 5, false, false},
    {"sharing_violation", Op::open_read, 32, -1, FileKind::regular, 5, false, false},
    {"too_many_files", Op::open_read, 4, -1, FileKind::regular, 4, false, false},
    {"general_failure", Op::open_read, 31, -1, FileKind::regular, -1, false, false},
    // A pipe or a terminal: refused at once, without waiting for a lock.
    {"pipe", Op::read, 0, -1, FileKind::other, 8, false, false},
    // Too long: nothing is read.
    {"too_large", Op::read, 0, 65280, FileKind::regular, 8, true, false},
    {"four_gigabytes", Op::read, 0, 0x100000000LL, FileKind::regular, 8, true, false},
    {"four_gigabytes_and_a_little", Op::read, 0, 0x100000010LL, FileKind::regular, 8, true, false},
    {"read_refused", Op::read, 5, -1, FileKind::regular, 5, true, true},
    {"read_general_failure", Op::read, 31, -1, FileKind::regular, -1, true, true},
};

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoadFailureTest,
                         ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, BlockDeviceLoadsLikeAFile) {
  fake.file("D").bytes = wide_pattern(64);
  fake.file("D").kind = FileKind::block_device;
  std::uint16_t count = 0;
  LoadedFile loaded;
  const OwnedBytes buffer(load_whole_file("D", count, loaded));
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(count, 64);
  close_loaded_file(loaded);
}

// The open itself turns a directory away, so no lock is tried and there is no handle to close.
TEST_F(LoadTest, DirectoryIsAccessDenied) {
  fake.file("D").directory = true;
  std::uint16_t count = 0;
  LoadedFile loaded;
  EXPECT_EQ(load_whole_file("D", count, loaded), nullptr);
  EXPECT_EQ(error_code, ERR_ACCESS);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"open_read D"});
}

// The load closes nothing when it succeeds, so the refusal waits for close_loaded_file. That
// returns no result: its failure is seen in error_code alone, and the handle counts as closed all
// the same.
TEST_F(LoadTest, FailedCloseOfTheLoadedFileLeavesItsCode) {
  fake.file("F").bytes = wide_pattern(64);
  fake.refuse(Op::close, 6);
  std::uint16_t count = 0;
  LoadedFile loaded;
  const OwnedBytes buffer(load_whole_file("F", count, loaded));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(error_code, 0);
  close_loaded_file(loaded);
  EXPECT_EQ(error_code, 6);
  EXPECT_EQ(fake.open_handles(), 0u);
}

class SaveTest : public hanpat::testing::FakeTest {
 protected:
  /// Loads `name` as the command does before its save.
  LoadedFile load(const char* name) {
    std::uint16_t count = 0;
    LoadedFile loaded;
    const OwnedBytes buffer(load_whole_file(name, count, loaded));
    EXPECT_NE(buffer, nullptr) << name;
    // Drops the load's calls, so that a test sees those of the save alone. The buffer is freed on
    // return, while the handle and lock go on in `loaded`.
    fake.calls.clear();
    return loaded;
  }
  /// Saves `data` over `name` as loaded, handing over only the new bytes;
  /// gives the result and closes the loaded file.
  std::int32_t save_over(const char* name, const std::vector<std::uint8_t>& data,
                         LoadedFile loaded) {
    // The third argument is how many bytes are new, the fourth how many `data` holds in all. Both
    // are the same here, so the rest of a longer file has to come from the file itself.
    std::int32_t result = write_whole_file(name, data.data(), static_cast<std::uint16_t>(data.size()),
                                           data.size(), loaded);
    close_loaded_file(loaded);
    return result;
  }
};

// Three bytes go over a file of ten: the result counts the 3 new ones, and the seven old bytes
// after them must stay.
TEST_F(SaveTest, WritesOverTheStartWithoutShortening) {
  fake.file("F").bytes = std::vector<std::uint8_t>(10, 'o');
  EXPECT_EQ(save_over("F", {'n', 'e', 'w'}, load("F")), 3);
  EXPECT_EQ(fake.file("F").bytes, (std::vector<std::uint8_t>{'n', 'e', 'w', 'o', 'o', 'o', 'o', 'o', 'o', 'o'}));
  EXPECT_EQ(fake.names.size(), 1u);
  EXPECT_EQ(error_code, 0);
}

// An empty LoadedFile says that nothing was loaded, which is what lets the save create the file.
// The open that found none is a step on the way, so its code must not remain.
TEST_F(SaveTest, MissingFileIsCreatedWithTheCodeCleared) {
  EXPECT_EQ(save_over("N", {1, 2}, LoadedFile{}), 2);
  EXPECT_EQ(fake.file("N").bytes, (std::vector<std::uint8_t>{1, 2}));
  // The missing file is created once the open finds none, and flushed
  // before it is closed.
  EXPECT_TRUE(hanpat::testing::in_order(
      fake.calls, {"open_write_at N", "create_at N", "write 2", "sync", "close"}));
  EXPECT_EQ(error_code, 0);
}

TEST_F(SaveTest, CreatedFileWhoseCloseFailsIsKeptAndTheCodeLeft) {
  fake.refuse(Op::close, 6);
  EXPECT_EQ(save_over("N", {1, 2}, LoadedFile{}), 2);
  EXPECT_EQ(fake.file("N").bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(error_code, 6);
}

// One save of four bytes. With `exists`, F holds eight bytes and is loaded first; otherwise there
// is no file and the LoadedFile is empty. `result` is the number of new bytes written, or -1.
struct WriteFailure {
  const char* name;
  Op op;
  int failure;
  bool exists;
  std::size_t room;  // bytes the disk takes; SIZE_MAX for no limit
  int result;
  int code;
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public SaveTest, public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailureTest, GivesItsCode) {
  const WriteFailure& c = GetParam();
  LoadedFile loaded;
  if (c.exists) {
    fake.file("F").bytes = std::vector<std::uint8_t>(8, 'o');
    loaded = load("F");
  }
  if (c.failure != 0) fake.refuse(c.op, c.failure);
  if (c.room != SIZE_MAX) fake.limit_room(c.room);
  EXPECT_EQ(save_over("F", {1, 2, 3, 4}, std::move(loaded)), c.result);
  EXPECT_EQ(error_code, c.code);
  EXPECT_EQ(fake.open_handles(), 0u);
  // A file that was there stays under its one name, and one that the save created remains only if
  // the save succeeded: after created_write_refused the folder is empty.
  EXPECT_EQ(fake.names.size(), c.exists || c.result >= 0 ? 1u : 0u);
}

// The same kind of failure means different things with and without a loaded file. Not finding a
// loaded file is access denied (5), and it is not made anew; without one, a missing path at the
// open leads on to the create. A failed write to a created file gives 40, whatever number the
// system gave.
const WriteFailure kWriteFailures[] = {
    {"open_refused", Op::open_write_at, 5, true, SIZE_MAX, -1, 5},
    {"loaded_file_gone", Op::open_write_at, 2, true, SIZE_MAX, -1, 5},
    {"open_path_missing_creates", Op::open_write_at, 3, false, SIZE_MAX, 4, 0},
    {"create_refused", Op::create_at, 5, false, SIZE_MAX, -1, 5},
    {"create_path_missing", Op::create_at, 3, false, SIZE_MAX, -1, 2},
    {"created_write_refused", Op::write, 5, false, SIZE_MAX, -1, 40},
    {"created_nothing_written", Op::write, 0, false, 0, -1, 40},
    {"folder_refused", Op::open_folder, 5, true, SIZE_MAX, -1, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailureTest, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A write that the system takes in part is continued; the call that finds
// no room, or the failure that cut the write short, ends it.
TEST_F(TransferTest, WriteAllContinuesAShortWriteUntilItIsDoneOrFails) {
  struct Case {
    const char* name;
    std::size_t torn_after;  // SIZE_MAX: not torn
    std::size_t room;        // SIZE_MAX: no limit
    bool takes_nothing;      // the first write takes nothing and reports no failure
    int failure;
    std::size_t stored;
    std::vector<std::string> writes;
  };
  // In "torn" the first write takes 2 of 6 bytes, and the next asks for the 4 left and meets the
  // failure. In "short_of_room" 4 bytes fit, and the call for the last 2 finds the disk full.
  const Case cases[] = {
      {"whole", SIZE_MAX, SIZE_MAX, false, 0, 6, {"write 6"}},
      {"torn", 2, SIZE_MAX, false, platform::kAccessDenied, 2, {"write 6", "write 4"}},
      {"short_of_room", SIZE_MAX, 4, false, platform::kDiskFull, 4, {"write 6", "write 2"}},
      {"no_room", SIZE_MAX, 0, false, platform::kDiskFull, 0, {"write 6"}},
      // Tried again, it would loop for ever: a system with no room.
      {"nothing_taken", SIZE_MAX, SIZE_MAX, true, platform::kDiskFull, 0, {"write 6"}},
  };
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake = platform::FakeSystem();
    fake.file("F");
    const auto folder = static_cast<platform::Handle>(fake.open_folder("F").value);
    const auto h = static_cast<platform::Handle>(fake.open_write_at(folder, "F").value);
    // Two calls have been made by now, the opens of the folder and the file, so calls.size() is 2,
    // the number of the first write.
    if (c.torn_after != SIZE_MAX) fake.tear_call(fake.calls.size(), c.torn_after, c.failure);
    if (c.room != SIZE_MAX) fake.limit_room(c.room);
    if (c.takes_nothing) fake.take_nothing_call(fake.calls.size());
    const std::size_t first = fake.calls.size();
    const platform::Outcome got = write_all(h, data.data(), data.size(), 0);
    EXPECT_EQ(got.failure, c.failure);
    // The value is all or nothing: in the torn case 2 bytes are stored, yet it is -1.
    EXPECT_EQ(got.value, c.failure == 0 ? 6 : -1);
    EXPECT_EQ(fake.file("F").bytes, std::vector<std::uint8_t>(data.begin(), data.begin() + c.stored));
    EXPECT_EQ(std::vector<std::string>(fake.calls.begin() + first, fake.calls.end()), c.writes);
  }
}

// From offset 1 of three bytes, the first read gives 2, and the next asks for the 6 places left
// and gets none, which ends it. Starting at the end, offset 3, is no failure and gives 0.
TEST_F(TransferTest, ReadAllStopsAtTheEndOfTheFile) {
  fake.file("F").bytes = {1, 2, 3};
  const auto h = static_cast<platform::Handle>(fake.open_read("F").value);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(read_all(h, buffer, sizeof buffer, 1).value, 2);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(read_all(h, buffer, sizeof buffer, 3).value, 0);
  // Until the end: once more, which gives nothing.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open_read F", "read 8", "read 6", "read 8"}));
  fake.close(h);
}

TEST_F(SaveTest, ReadOnlyFileIsRefusedAndNothingCreated) {
  fake.file("F").bytes = {1, 2, 3};
  LoadedFile loaded = load("F");
  // Set after the load, so that the refusal met is the one of the save.
  fake.file("F").read_only = true;
  EXPECT_EQ(save_over("F", {9}, std::move(loaded)), -1);
  EXPECT_EQ(error_code, ERR_ACCESS);
  EXPECT_EQ(fake.file("F").bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // Refused at the open for writing: nothing made, nothing written.
  EXPECT_FALSE(std::any_of(fake.calls.begin(), fake.calls.end(), [](const std::string& call) {
    // rfind with position 0 tests whether the call begins with that word.
    return call.rfind("create_at", 0) == 0 || call.rfind("write", 0) == 0;
  }));
}

// With no loaded file to compare it to, a file found under the name is not taken for the one to
// save, and its bytes stay.
TEST_F(SaveTest, ExistingFileThatWasNotLoadedIsRefused) {
  fake.file("F").bytes = {1, 2, 3};
  EXPECT_EQ(save_over("F", {9}, LoadedFile{}), -1);
  EXPECT_EQ(error_code, ERR_ACCESS);
  EXPECT_EQ(fake.file("F").bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

// The name is 202 bytes long once joined. One byte of the two-byte image is new, hence the result
// 1. Unlike write_whole_file, which leaves that to its caller here, save_whole_file also closes
// the loaded file.
TEST_F(SaveTest, SaveComposesALongNameAndReturnsWhenAllIsWell) {
  const std::string base(200, 'n');
  fake.file(base + ".x").bytes = {0, 0};
  LoadedFile loaded = load((base + ".x").c_str());
  const std::uint8_t data[] = {7, 0};
  EXPECT_EQ(save_whole_file(base.c_str(), ".x", data, 1, 2, loaded), 1);
  EXPECT_EQ(fake.file(base + ".x").bytes, (std::vector<std::uint8_t>{7, 0}));
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(loaded.handle, -1);
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST_F(SaveTest, SaveReportsItsOwnFailure) {
  fake.file("F.pat").bytes = {0, 0};
  LoadedFile loaded = load("F.pat");
  fake.refuse(Op::write, platform::kGeneralFailure);
  const std::uint8_t data[] = {7, 0};
  // On a failure save_whole_file reports and ends the run instead of returning; exit_status turns
  // that into a number to compare. A failed write is told as a full disk even though the system
  // gave a general failure.
  EXPECT_EQ(hanpat::testing::exit_status([&] { save_whole_file("F.pat", "", data, 1, 2, loaded); }), 1);
  EXPECT_EQ(fake.err.substr(0, 4), "\x83\x66\x83\x42");  // ディ: the disk-full message
}

TEST_F(SaveTest, SaveReportsAFailedCloseOfTheLoadedFile) {
  fake.file("F.pat").bytes = {0, 0};
  LoadedFile loaded = load("F.pat");
  // The loaded file's close comes after the save's own: the copy's, the
  // file's, the folder's, then the loaded file's.
  fake.refuse(Op::close, 6, 4);
  const std::uint8_t data[] = {7, 0};
  EXPECT_EQ(hanpat::testing::exit_status([&] { save_whole_file("F.pat", "", data, 1, 2, loaded); }), 1);
  // The new byte is already in place when the close fails: status 1 here does not mean that the
  // file is unchanged.
  EXPECT_EQ(fake.file("F.pat").bytes, (std::vector<std::uint8_t>{7, 0}));
  EXPECT_NE(fake.err.find(" #06 "), std::string::npos);
}

TEST_F(SaveTest, SaveReportsACodeLeftPendingEarlier) {
  fake.file("F.pat").bytes = {0, 0};
  LoadedFile loaded = load("F.pat");
  // A code set before the save neither stops it nor is wiped by it: the file is written, and code
  // 6 is then reported as if it were the save's own.
  error_code = 6;
  const std::uint8_t data[] = {7, 0};
  EXPECT_EQ(hanpat::testing::exit_status([&] { save_whole_file("F.pat", "", data, 1, 2, loaded); }), 1);
  EXPECT_EQ(fake.file("F.pat").bytes, (std::vector<std::uint8_t>{7, 0}));
  EXPECT_NE(fake.err.find(" #06 "), std::string::npos);
}

}  // namespace
}  // namespace hanpat::fileio
