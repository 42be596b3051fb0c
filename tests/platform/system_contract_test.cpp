// The contract of System, as system.h states it, tested the same way on
// every implementation: the fake, and the host's own layer on a real
// temporary folder (Linux, or Win32 under Wine). A test of what only some
// hosts have runs on those hosts (system_contract.h's Feature).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_contract.h"

namespace hanpat::platform::contract {

void Host::symbolic_link(const std::string&, const std::string&) { ADD_FAILURE() << "no links"; }
void Host::make_pipe(const std::string&) { ADD_FAILURE() << "no pipes"; }
void Host::make_closed_folder(const std::string&) { ADD_FAILURE() << "no permission bits"; }
std::string Host::make_append_only(const std::string&) { return "no append-only folders"; }
void Host::set_permissions(const std::string&, std::uint32_t) { ADD_FAILURE() << "no set-ID bits"; }
void Host::add_attribute(const std::string&, const std::string&) { ADD_FAILURE() << "no attributes"; }
std::vector<std::string> Host::user_attributes(const std::string&) {
  ADD_FAILURE() << "no attributes";
  return {};
}
std::string Host::owner(const std::string&) { return ""; }
void Host::give_to_unprivileged_user(const std::string&) { ADD_FAILURE() << "no owners"; }
std::string Host::give_capability(const std::string&) { return "no capabilities"; }
bool Host::has_capability(const std::string&) {
  ADD_FAILURE() << "no capabilities";
  return false;
}
Outcomes Host::on_full_disk(std::size_t, const std::function<Outcomes(const std::string&)>&) {
  ADD_FAILURE() << "no full disk";
  return {};
}

namespace {

/// The hosts that have every feature in `features`.
std::vector<HostCase> hosts_with(unsigned features) {
  std::vector<HostCase> found;
  for (const HostCase& host : {fake_host(), native_host()}) {
    // Every bit asked for must be there, not just one: a host with only kPermissionBits (4) fails
    // a request for 12, which adds kAppendOnlyFolders (8). A request for 0 lets every host
    // through.
    if ((host.features & features) == features) found.push_back(host);
  }
  return found;
}

// Becomes the end of the test's name, so it must be unique among the hosts and hold only letters,
// digits and underscores.
std::string host_name(const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; }

}  // namespace

// GoogleTest finds this by the namespace of HostCase, so it stands outside the unnamed namespace.
// Without it a failure would show the bytes of the struct.
void PrintTo(const HostCase& host, std::ostream* os) { *os << host.name; }

namespace {

/// `name` with '/' for each '\\', the separator that real_name gives.
std::string slashed(std::string name) {
  // Lets one expected text serve hosts whose name() uses backslashes.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Means a handle only when the outcome is a success; a refused open carries -1.
Handle handle_of(const Outcome& got) { return static_cast<Handle>(got.value); }

class Contract : public ::testing::TestWithParam<HostCase> {
 protected:
  void SetUp() override { host = GetParam().make(); }
  void TearDown() override {
    // The handles go first: sys() reaches the services through host, and the folder should not be
    // taken down with its files still open.
    for (Handle h : open_) sys().close(h);
    host.reset();
  }

  System& sys() { return host->services(); }
  std::string name(const std::string& leaf) const { return host->name(leaf); }

  /// A handle that the test closes when it ends; -1 when `got` failed.
  Handle owned(const Outcome& got) {
    if (!got.ok()) return -1;
    open_.push_back(handle_of(got));
    return handle_of(got);
  }
  /// Closes a handle that owned() took.
  Outcome close(Handle h) {
    open_.erase(std::remove(open_.begin(), open_.end(), h), open_.end());
    return sys().close(h);
  }
  /// The folder of the test's files, open, and its status where `status`
  /// is given.
  Handle folder(FolderStatus* status = nullptr) {
    Handle h = owned(sys().open_folder(name("F.pat").c_str()));
    EXPECT_GE(h, 0);
    if (status != nullptr) {
      EXPECT_TRUE(sys().folder_status(h, *status).ok());
    }
    return h;
  }
  Handle reading(const std::string& leaf) {
    Handle h = owned(sys().open_read(name(leaf).c_str()));
    EXPECT_GE(h, 0) << leaf;
    return h;
  }
  Handle writing(const std::string& leaf) {
    Handle h = owned(sys().open_write_at(folder(), leaf.c_str()));
    EXPECT_GE(h, 0) << leaf;
    return h;
  }
  /// The bytes from `offset` that one read gives, up to `count`.
  Bytes read_once(Handle h, std::size_t count, std::int64_t offset) {
    Bytes got(count);
    Outcome read = sys().read(h, got.data(), count, offset);
    EXPECT_TRUE(read.ok());
    got.resize(read.ok() ? static_cast<std::size_t>(read.value) : 0);
    return got;
  }
  FileStatus status_of(Handle h) {
    FileStatus status{};
    EXPECT_TRUE(sys().status(h, status).ok());
    return status;
  }
  FileId id_of(const std::string& leaf) {
    FileId id{};
    EXPECT_TRUE(sys().identify(name(leaf).c_str(), id).ok()) << leaf;
    return id;
  }

  // Set anew by SetUp for each test; null outside the time between SetUp and TearDown.
  std::unique_ptr<Host> host;

 private:
  // Handles still to be closed, each listed once.
  std::vector<Handle> open_;
};

// Five different values, so a byte that is moved, lost or overwritten shows.
const Bytes kBytes{1, 2, 3, 4, 5};

/// A name that a call is given, and the failure it must give.
struct Refusal {
  const char* what;
  // Relative to the host's folder; a test joins it with name() or gives it to a call that takes a
  // leaf.
  const char* leaf;
  int failure;
};

// A name that leads to nothing: its file missing, or its folder; a folder
// where a file is wanted.
const Refusal kOpenReadRefusals[] = {
    {"missing file", "G.pat", kFileNotFound},
    {"missing folder", "E/F.pat", kPathNotFound},
    {"folder part that is a file", "F.pat/F.pat", kPathNotFound},
    {"folder", "D", kAccessDenied},
};

using SystemContract = Contract;

TEST_P(SystemContract, OpenReadOpensAFileAndRefusesAnythingElse) {
  host->put("F.pat", kBytes);
  host->make_folder("D");
  EXPECT_EQ(read_once(reading("F.pat"), 16, 0), kBytes);
  for (const Refusal& r : kOpenReadRefusals) {
    Outcome got = sys().open_read(name(r.leaf).c_str());
    EXPECT_EQ(got.failure, r.failure) << r.what;
    EXPECT_EQ(got.value, -1) << r.what;
    owned(got);
  }
  // Reading is no writing: a file that may not be written opens.
  host->make_read_only("F.pat");
  EXPECT_EQ(read_once(reading("F.pat"), 16, 0), kBytes);
}

// A stream opens what open_read opens, for writing, without shortening it.
TEST_P(SystemContract, OpenStreamWritesAnExistingFileAndRefusesAnythingElse) {
  host->put("F.pat", kBytes);
  host->make_folder("D");
  const Handle h = owned(sys().open_stream(name("F.pat").c_str()));
  ASSERT_GE(h, 0);
  EXPECT_TRUE(sys().write(h, "\x09", 1, 0).ok());
  EXPECT_TRUE(close(h).ok());
  Bytes written = kBytes;
  written[0] = 9;
  EXPECT_EQ(host->bytes("F.pat"), written);
  for (const Refusal& r : kOpenReadRefusals) {
    Outcome got = sys().open_stream(name(r.leaf).c_str());
    EXPECT_EQ(got.failure, r.failure) << r.what;
    owned(got);
  }
}

TEST_P(SystemContract, IdentifyTellsFilesApartAndFindsOneThroughEveryName) {
  host->put("A.pat", kBytes);
  // The same bytes as A.pat, so only the identity of the file can tell the two apart.
  host->put("C.pat", kBytes);
  host->link("A.pat", "B.pat");
  const FileStatus opened = status_of(reading("A.pat"));
  // The identity found by name must equal the one an open handle reports, or the two could not be
  // compared.
  EXPECT_EQ(id_of("A.pat"), opened.id);
  EXPECT_EQ(id_of("B.pat"), opened.id);
  EXPECT_FALSE(id_of("C.pat") == opened.id);
  FileId id{};
  EXPECT_EQ(sys().identify(name("G.pat").c_str(), id).failure, kFileNotFound);
  EXPECT_EQ(sys().identify(name("E/G.pat").c_str(), id).failure, kPathNotFound);
}

TEST_P(SystemContract, RealNameOfANameThatIsNoLinkIsTheName) {
  host->put("F.pat", kBytes);
  // G.pat has no file and E/G.pat not even a folder, and yet both must succeed: a name that leads
  // to nothing is given back as it is.
  for (const char* leaf : {"F.pat", "G.pat", "E/G.pat"}) {
    char buffer[kMaxName];
    Outcome got = sys().real_name(name(leaf).c_str(), buffer);
    ASSERT_TRUE(got.ok()) << leaf;
    EXPECT_EQ(std::string(buffer), slashed(name(leaf)));
    EXPECT_EQ(got.value, static_cast<std::int64_t>(std::strlen(buffer)));
  }
  char buffer[kMaxName];
  // A name of kMaxName characters leaves no place in the buffer for its ending zero.
  EXPECT_EQ(sys().real_name(std::string(kMaxName, 'n').c_str(), buffer).failure, kPathNotFound);
}

TEST_P(SystemContract, OpenFolderOpensTheFolderOfAName) {
  host->put("F.pat", kBytes);
  FolderStatus status{true};
  const Handle h = folder(&status);
  EXPECT_FALSE(status.append_only);
  // The folder's own handle reaches the file by its leaf.
  EXPECT_GE(owned(sys().open_write_at(h, "F.pat")), 0);
  for (const char* leaf : {"E/F.pat", "F.pat/G.pat"}) {
    Outcome got = sys().open_folder(name(leaf).c_str());
    EXPECT_EQ(got.failure, kPathNotFound) << leaf;
    owned(got);
  }
}

TEST_P(SystemContract, OpenWriteAtWritesTheFileWithoutShorteningItAndRefusesAnythingElse) {
  host->put("F.pat", kBytes);
  host->put("R.pat", kBytes);
  host->make_folder("D");
  host->make_read_only("R.pat");
  const Handle h = writing("F.pat");
  EXPECT_EQ(status_of(h).size, 5);
  EXPECT_EQ(host->bytes("F.pat"), kBytes);

  const Refusal refusals[] = {
      {"missing file", "G.pat", kFileNotFound},
      {"folder", "D", kAccessDenied},
      {"read-only file", "R.pat", kAccessDenied},
  };
  for (const Refusal& r : refusals) {
    const std::string leaf = r.leaf;
    const std::string folder_name = name("F.pat");
    const Outcomes got = host->unprivileged([&] {
      Outcome folder = sys().open_folder(folder_name.c_str());
      if (!folder.ok()) return Outcomes{folder};
      Outcome opened = sys().open_write_at(handle_of(folder), leaf.c_str());
      if (opened.ok()) sys().close(handle_of(opened));
      sys().close(handle_of(folder));
      return Outcomes{opened};
    });
    ASSERT_EQ(got.size(), 1u) << r.what;
    EXPECT_EQ(got[0].failure, r.failure) << r.what;
  }
  EXPECT_EQ(host->bytes("R.pat"), kBytes);
}

TEST_P(SystemContract, CreateAtMakesANewFileNormalOrHiddenAndNeverOpensAnOldOne) {
  host->put("F.pat", kBytes);
  host->make_folder("D");
  const Handle dir = folder();
  for (bool hide : {false, true}) {
    SCOPED_TRACE(hide ? "hidden" : "normal");
    const Handle h = owned(sys().create_at(dir, "N.pat", hide));
    ASSERT_GE(h, 0);
    const FileStatus made = status_of(h);
    EXPECT_EQ(made.kind, FileKind::regular);
    EXPECT_EQ(made.size, 0);
    EXPECT_EQ(host->hidden(made), hide);
    EXPECT_EQ(sys().write(h, "ab", 2, 0).value, 2);
    EXPECT_TRUE(close(h).ok());
    EXPECT_EQ(host->bytes("N.pat"), (Bytes{'a', 'b'}));
    EXPECT_TRUE(sys().remove_at(dir, "N.pat").ok());
  }
  for (const char* leaf : {"F.pat", "D"}) {
    Outcome got = sys().create_at(dir, leaf, true);
    EXPECT_EQ(got.failure, kFileExists) << leaf;
    owned(got);
  }
  EXPECT_EQ(host->bytes("F.pat"), kBytes);
  EXPECT_EQ(host->names(), (std::vector<std::string>{"D", "F.pat"}));
}

TEST_P(SystemContract, RenameAtReplacesAnOldNameOrMovesToAFreeOneAndHandlesFollowTheFiles) {
  host->put("F.pat", kBytes);
  host->put("N.pat", {9, 9});
  const Handle dir = folder();
  const Handle old_file = reading("F.pat");

  EXPECT_EQ(sys().rename_at(dir, "N.pat", "F.pat").failure, kNoFailure);
  EXPECT_EQ(host->bytes("F.pat"), (Bytes{9, 9}));
  // The old file is still the handle's, and goes with it (Windows keeps it
  // under a name of its own until then).
  EXPECT_EQ(read_once(old_file, 16, 0), kBytes);
  EXPECT_TRUE(close(old_file).ok());
  // Looked at only after the close, since until then the old file may still be listed under a name
  // of its own.
  EXPECT_EQ(host->names(), std::vector<std::string>{"F.pat"});

  // A write through a handle reaches the file under its new name.
  const Handle new_file = writing("F.pat");
  EXPECT_EQ(sys().rename_at(dir, "F.pat", "M.pat").failure, kNoFailure);
  EXPECT_EQ(host->names(), std::vector<std::string>{"M.pat"});
  // The file holds 9, 9 and the handle was opened when it was still F.pat; 7 at offset 0 gives 7,
  // 9 under M.pat.
  EXPECT_EQ(sys().write(new_file, "\x07", 1, 0).value, 1);
  EXPECT_EQ(host->bytes("M.pat"), (Bytes{7, 9}));

  // F.pat has just been moved away, so there is nothing to rename, and the file already at M.pat
  // must survive the attempt.
  EXPECT_EQ(sys().rename_at(dir, "F.pat", "M.pat").failure, kFileNotFound);
  EXPECT_EQ(host->bytes("M.pat"), (Bytes{7, 9}));
}

// The move aside before the switch: a name that holds a file is never taken.
TEST_P(SystemContract, RenameToFreeAtMovesToAFreeNameAndRefusesOneThatHoldsAFile) {
  host->put("F.pat", kBytes);
  host->put("N.pat", {9, 9});
  const Handle dir = folder();
  const Handle copy = writing("N.pat");

  EXPECT_EQ(sys().rename_to_free_at(dir, "N.pat", "F.pat").failure, kFileExists);
  EXPECT_EQ(host->bytes("F.pat"), kBytes);
  EXPECT_EQ(host->bytes("N.pat"), (Bytes{9, 9}));

  EXPECT_EQ(sys().rename_to_free_at(dir, "N.pat", "M.pat").failure, kNoFailure);
  EXPECT_EQ(host->names(), (std::vector<std::string>{"F.pat", "M.pat"}));
  EXPECT_EQ(sys().write(copy, "\x07", 1, 0).value, 1);
  EXPECT_TRUE(close(copy).ok());
  EXPECT_EQ(host->bytes("M.pat"), (Bytes{7, 9}));
  EXPECT_EQ(sys().rename_to_free_at(dir, "N.pat", "O.pat").failure, kFileNotFound);
}

// The save's switch where there is no exchange: a name that holds no file
// (the font moved away by another program) never gets one, and a host that
// moves the old file to the backup name first leaves nothing there.
TEST_P(SystemContract, ReplaceAtPutsAFileInThePlaceOfAnotherAndNeverUnderAFreeName) {
  host->put("F.pat", kBytes);
  host->put("N.pat", {9, 9});
  host->put("M.pat", {8});
  const Handle dir = folder();
  const Handle old_file = reading("F.pat");

  EXPECT_EQ(sys().replace_at(dir, "N.pat", "F.pat", "O.pat").failure, kNoFailure);
  EXPECT_EQ(host->bytes("F.pat"), (Bytes{9, 9}));
  EXPECT_EQ(read_once(old_file, 16, 0), kBytes);

  EXPECT_EQ(sys().replace_at(dir, "M.pat", "G.pat", "O.pat").failure, kFileNotFound);
  EXPECT_EQ(host->bytes("M.pat"), Bytes{8});
  EXPECT_EQ(host->bytes("G.pat"), std::nullopt);
  EXPECT_TRUE(close(old_file).ok());
  EXPECT_EQ(host->names(), (std::vector<std::string>{"F.pat", "M.pat"}));
}

TEST_P(SystemContract, ExchangeAtSwapsTwoNamesInOneStepOrChangesNothing) {
  host->put("F.pat", kBytes);
  host->put("N.pat", {9, 9});
  const Handle dir = folder();
  const Handle old_file = reading("F.pat");
  // Taken before the exchange. Comparing identities afterwards shows that the files themselves
  // changed names, not that their bytes were copied.
  const FileId old_id = id_of("F.pat");
  const FileId new_id = id_of("N.pat");

  const Outcome exchanged = sys().exchange_at(dir, "N.pat", "F.pat");
  // A host without the feature must say so and leave both names alone; a caller can then turn to
  // another way of switching.
  if ((GetParam().features & kExchange) == 0) {
    EXPECT_EQ(exchanged.failure, kNotSupported);
    EXPECT_EQ(host->bytes("F.pat"), kBytes);
    EXPECT_EQ(host->bytes("N.pat"), (Bytes{9, 9}));
    return;
  }
  EXPECT_EQ(exchanged.failure, kNoFailure);
  EXPECT_EQ(id_of("F.pat"), new_id);
  EXPECT_EQ(id_of("N.pat"), old_id);
  EXPECT_EQ(host->bytes("F.pat"), (Bytes{9, 9}));
  // The handle stays the old file's, now under the other name.
  EXPECT_EQ(read_once(old_file, 16, 0), kBytes);
  EXPECT_EQ(host->names(), (std::vector<std::string>{"F.pat", "N.pat"}));

  // Both names must exist: nothing is moved to a free one.
  EXPECT_EQ(sys().exchange_at(dir, "M.pat", "F.pat").failure, kFileNotFound);
  EXPECT_EQ(sys().exchange_at(dir, "F.pat", "M.pat").failure, kFileNotFound);
  EXPECT_EQ(host->names(), (std::vector<std::string>{"F.pat", "N.pat"}));
  EXPECT_EQ(id_of("F.pat"), new_id);
}

// A stream opened on a plain file is written where its handle stands,
// from the start and on from each write, as a shell's redirection with
// `1<>` writes it; nothing is appended.
TEST_P(SystemContract, AStreamOnAFileIsWrittenWhereItsHandleStands) {
  host->put("F.pat", kBytes);
  const Handle h = owned(sys().open_stream_at(folder(), "F.pat"));
  ASSERT_GE(h, 0);
  EXPECT_EQ(sys().write(h, "\x09\x08", 2, -1).value, 2);
  EXPECT_EQ(sys().write(h, "\x07", 1, -1).value, 1);
  EXPECT_TRUE(close(h).ok());
  EXPECT_EQ(host->bytes("F.pat"), (Bytes{9, 8, 7, 4, 5}));
}

// A handle that only reads cuts nothing.
TEST_P(SystemContract, TruncateThroughAHandleThatOnlyReadsIsRefused) {
  host->put("F.pat", kBytes);
  const Outcome got = sys().truncate(reading("F.pat"), 2);
  EXPECT_FALSE(got.ok());
  if ((GetParam().features & kUnixFailures) != 0) {
    EXPECT_EQ(got.failure, kInvalidParameter);
  }
  EXPECT_EQ(host->bytes("F.pat"), kBytes);
}

TEST_P(SystemContract, StatusAtTellsWhatANameHoldsNow) {
  host->put("F.pat", kBytes);
  host->link("F.pat", "G.pat");
  host->make_folder("D");
  const Handle dir = folder();
  FileStatus status{};
  ASSERT_EQ(sys().status_at(dir, "F.pat", status).failure, kNoFailure);
  EXPECT_EQ(status.id, id_of("F.pat"));
  EXPECT_EQ(status.kind, FileKind::regular);
  // The second name made above counts, so a caller can see that the file has other names.
  EXPECT_EQ(status.links, 2u);
  EXPECT_EQ(status.size, 5);
  ASSERT_EQ(sys().status_at(dir, "D", status).failure, kNoFailure);
  // Only a kind other than regular is asked for, which leaves open how a host names a folder's
  // kind.
  EXPECT_NE(status.kind, FileKind::regular);
  EXPECT_EQ(sys().status_at(dir, "H.pat", status).failure, kFileNotFound);
}

TEST_P(SystemContract, PrivilegesReadAndGivenBackChangeNothingElse) {
  host->put("F.pat", kBytes);
  host->mark("F.pat");
  const Handle file = writing("F.pat");
  const FileStatus before = status_of(file);
  Privileges privileges{};
  ASSERT_EQ(sys().read_privileges(file, before.permissions, privileges).failure, kNoFailure);
  EXPECT_EQ(privileges.set_id_bits, 0u);
  EXPECT_EQ(privileges.capability_size, 0u);
  EXPECT_EQ(sys().restore_privileges(file, privileges).failure, kNoFailure);
  EXPECT_EQ(status_of(file).permissions, before.permissions);
  EXPECT_EQ(host->bytes("F.pat"), kBytes);
}

TEST_P(SystemContract, RemoveAtTakesTheNameAway) {
  host->put("F.pat", kBytes);
  const Handle dir = folder();
  EXPECT_TRUE(sys().remove_at(dir, "F.pat").ok());
  EXPECT_TRUE(host->names().empty());
  // The second removal finds no such name and must say so rather than succeed.
  EXPECT_EQ(sys().remove_at(dir, "F.pat").failure, kFileNotFound);
}

TEST_P(SystemContract, ALockThroughAnotherHandleWaitsUntilTheFirstIsClosed) {
  host->put("F.pat", kBytes);
  const Handle first = reading("F.pat");
  const Handle second = reading("F.pat");
  EXPECT_EQ(sys().lock(first).value, 1);

  std::atomic<bool> done{false};
  Outcome locked{};
  // From here to the join nothing may leave the test early: destroying a thread that was not
  // joined ends the whole program. That is why only EXPECT is used in between.
  std::thread waiter([&] {
    locked = sys().lock(second);
    done = true;
  });
  // Gives the waiter time to get past its lock if it wrongly could. The flag is read while the
  // first handle still holds the lock and judged only after the join.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool done_while_held = done;
  // Reading is not held up meanwhile.
  EXPECT_EQ(read_once(second, 16, 0), kBytes);
  // Must come before the join, since the waiter can go on only once this handle is closed.
  EXPECT_TRUE(close(first).ok());
  waiter.join();
  EXPECT_FALSE(done_while_held);
  // Read after the join, which makes the waiter's write to it visible here.
  EXPECT_EQ(locked.value, 1);
  EXPECT_TRUE(close(second).ok());

  // Gone with its handle: taken at once now.
  EXPECT_EQ(sys().lock(reading("F.pat")).value, 1);
}

TEST_P(SystemContract, ReadsAndWritesArePositionedAndKeepTheRest) {
  host->put("F.pat", kBytes);
  const Handle out = writing("F.pat");
  // One call may take or give fewer bytes than asked, never none while
  // there is room or something to read.
  Outcome put = sys().write(out, "\x09\x08", 2, 1);
  EXPECT_TRUE(put.ok());
  EXPECT_GE(put.value, 1);
  EXPECT_LE(put.value, 2);
  EXPECT_EQ(sys().write(out, "\x07", 1, 0).value, 1);
  // Starts one byte past the end at 5, so the byte between must read as 0 and the length becomes
  // 7.
  EXPECT_EQ(sys().write(out, "\x06", 1, 6).value, 1);
  EXPECT_TRUE(sys().sync(out).ok());
  // Had the first write taken only one byte, the 3 at offset 2 would still be there; either result
  // is correct.
  const Bytes expected = put.value == 2 ? Bytes{7, 9, 8, 4, 5, 0, 6} : Bytes{7, 9, 3, 4, 5, 0, 6};
  EXPECT_EQ(host->bytes("F.pat"), expected);

  const Handle in = reading("F.pat");
  EXPECT_EQ(status_of(in).size, 7);
  const Bytes from_two = read_once(in, 16, 2);
  ASSERT_FALSE(from_two.empty());
  // One read may give fewer than the five bytes left, so what came is compared as a beginning of
  // them.
  EXPECT_TRUE(std::equal(from_two.begin(), from_two.end(), expected.begin() + 2));
  // Offset 7 is exactly the end and 900 lies far beyond it; both succeed with no bytes.
  EXPECT_TRUE(read_once(in, 16, 7).empty());
  EXPECT_TRUE(read_once(in, 16, 900).empty());
}

TEST_P(SystemContract, StatusTellsTheKindTheNamesAndTheLengthInSixtyFourBits) {
  host->put("F.pat", kBytes);
  const Handle h = reading("F.pat");
  const FileStatus one = status_of(h);
  EXPECT_EQ(one.kind, FileKind::regular);
  EXPECT_EQ(one.links, 1u);
  EXPECT_EQ(one.size, 5);
  EXPECT_FALSE(one.foreign_owner);
  host->link("F.pat", "G.pat");
  const FileStatus two = status_of(h);
  EXPECT_EQ(two.links, 2u);
  EXPECT_EQ(two.id, one.id);

  for (const std::int64_t length : {std::int64_t{0xFFFFFFFF}, std::int64_t{0x100000000},
                                    std::int64_t{0x100000010}, std::int64_t{5} << 32}) {
    SCOPED_TRACE(length);
    host->make_long("L.pat", length);
    // The open's own status tells what status() tells.
    FileStatus opened{};
    const Handle long_file = owned(sys().open_read(name("L.pat").c_str(), opened));
    EXPECT_EQ(opened.size, length);
    EXPECT_EQ(opened.kind, FileKind::regular);
    EXPECT_EQ(opened.id, status_of(long_file).id);
    EXPECT_EQ(status_of(long_file).size, length);
    EXPECT_TRUE(close(long_file).ok());
  }
}

TEST_P(SystemContract, SyncFlushesAFileAndAFolder) {
  host->put("F.pat", kBytes);
  EXPECT_TRUE(sys().sync(writing("F.pat")).ok());
  // A folder is flushed through the same call, so that a name made or changed in it can be made to
  // last too.
  EXPECT_TRUE(sys().sync(folder()).ok());
}

TEST_P(SystemContract, CopyAttributesGivesANewFileWhatUsersSeeOfAnOldOne) {
  host->put("F.pat", kBytes);
  host->mark("F.pat");
  // Another user's file, where there is one, so that the copy's owner is
  // not merely the process's own.
  if (!host->owner("F.pat").empty() && host->missing_second_user().empty()) {
    host->give_to_unprivileged_user("F.pat");
  }
  const Handle old_file = writing("F.pat");
  const Handle copy = owned(sys().create_at(folder(), "N.pat", true));
  ASSERT_GE(copy, 0);
  const FileStatus before = status_of(copy);
  EXPECT_NE(before.permissions, status_of(old_file).permissions);
  CopyFacts facts{};
  ASSERT_TRUE(sys().prepare_copy(old_file, copy, facts).ok());
  EXPECT_TRUE(sys().copy_attributes(old_file, status_of(old_file), copy, facts).ok());
  const FileStatus after = status_of(copy);
  EXPECT_EQ(after.permissions, status_of(old_file).permissions);
  EXPECT_EQ(host->owner("N.pat"), host->owner("F.pat"));
  EXPECT_EQ(host->bytes("F.pat"), kBytes);
}

// A plain file's empty copy is prepared on every host, also where the
// folder says that a new file cannot be given all a file carries (Wine):
// that is the save's to decide, and it makes no copy there.
TEST_P(SystemContract, PrepareCopyGivesAPlainFilesEmptyCopyWhatItTakes) {
  host->put("F.pat", kBytes);
  const Handle dir = folder();
  const Handle old_file = writing("F.pat");
  const Handle copy = owned(sys().create_at(dir, "N.pat", true));
  ASSERT_GE(copy, 0);
  CopyFacts facts{};
  const Outcome got = sys().prepare_copy(old_file, copy, facts);
  EXPECT_TRUE(got.ok()) << got.failure;
  EXPECT_EQ(host->bytes("F.pat"), kBytes);
  EXPECT_EQ(host->bytes("N.pat"), Bytes{});
}

TEST_P(SystemContract, UniqueNumbersDiffer) {
  std::vector<std::uint64_t> numbers;
  numbers.reserve(64);
  for (int i = 0; i < 64; ++i) numbers.push_back(sys().unique_number());
  std::sort(numbers.begin(), numbers.end());
  // After sorting, equal numbers stand side by side, so finding no equal neighbours means all 64
  // differ.
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
}

// No feature is asked for, so these tests run on both hosts.
INSTANTIATE_TEST_SUITE_P(Hosts, SystemContract, ::testing::ValuesIn(hosts_with(0)), host_name);

using CaseContract = Contract;

// Where case tells names apart, the folder lists a name as it is given:
// the leaf itself, whether a file has it or not (a missing file's spelling
// is the one a new file would get).
TEST_P(CaseContract, ListedNameIsTheLeafItself) {
  host->put("F.pat", kBytes);
  const Handle dir = folder();
  for (const char* leaf : {"F.pat", "f.pat", "G.pat"}) {
    char buffer[kMaxName];
    const Outcome got = sys().listed_name(dir, leaf, buffer);
    ASSERT_EQ(got.failure, kNoFailure) << leaf;
    EXPECT_EQ(std::string(buffer), leaf);
    EXPECT_EQ(got.value, static_cast<std::int64_t>(std::strlen(leaf)));
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, CaseContract, ::testing::ValuesIn(hosts_with(kCaseSensitiveNames)),
                         host_name);

using LinkContract = Contract;

TEST_P(LinkContract, ALinkLeadsToItsFileAndIsNeverOpenedForWriting) {
  host->put("T.pat", kBytes);
  host->symbolic_link(name("T.pat"), "L.pat");
  host->symbolic_link(name("G.pat"), "M.pat");

  char buffer[kMaxName];
  Outcome got = sys().real_name(name("L.pat").c_str(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value, static_cast<std::int64_t>(std::strlen(buffer)));
  FileId id{};
  ASSERT_TRUE(sys().identify(buffer, id).ok());
  EXPECT_EQ(id, id_of("T.pat"));
  EXPECT_EQ(id_of("L.pat"), id_of("T.pat"));
  EXPECT_EQ(read_once(reading("L.pat"), 16, 0), kBytes);
  // A link that leads nowhere stands for the name where a file may be
  // made, as a shell's redirection makes it.
  got = sys().real_name(name("M.pat").c_str(), buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buffer), slashed(name("G.pat")));

  const Handle dir = folder();
  for (const char* leaf : {"L.pat", "M.pat"}) {
    Outcome opened = sys().open_write_at(dir, leaf);
    EXPECT_EQ(opened.failure, kAccessDenied) << leaf;
    owned(opened);
    Outcome made = sys().create_at(dir, leaf, true);
    EXPECT_EQ(made.failure, kFileExists) << leaf;
    owned(made);
  }
  EXPECT_EQ(host->bytes("T.pat"), kBytes);
  EXPECT_EQ(host->bytes("M.pat"), std::nullopt);

  // A rename over a link replaces the link, not the file it leads to.
  host->put("N.pat", {9});
  EXPECT_TRUE(sys().rename_at(dir, "N.pat", "L.pat").ok());
  EXPECT_EQ(host->bytes("L.pat"), Bytes{9});
  EXPECT_EQ(host->bytes("T.pat"), kBytes);
}

// A link that leads to itself is a loop, which no call follows for ever:
// the name leads nowhere, as a path that cannot be resolved.
TEST_P(LinkContract, ALinkThatLeadsToItselfIsAPathNotFound) {
  host->symbolic_link(name("L.pat"), "L.pat");
  EXPECT_EQ(sys().open_read(name("L.pat").c_str()).failure, kPathNotFound);
  FileId id{};
  EXPECT_EQ(sys().identify(name("L.pat").c_str(), id).failure, kPathNotFound);
  char real[kMaxName];
  // real_name accepts a link to a missing file but not this one, as a loop has no last name to
  // give.
  EXPECT_EQ(sys().real_name(name("L.pat").c_str(), real).failure, kPathNotFound);
}

TEST_P(LinkContract, OpenStreamWritesWhereALinkLeads) {
  host->put("T.pat", kBytes);
  host->symbolic_link(name("T.pat"), "L.pat");
  const Handle h = owned(sys().open_stream(name("L.pat").c_str()));
  ASSERT_GE(h, 0);
  EXPECT_TRUE(sys().write(h, "\x09", 1, 0).ok());
  EXPECT_TRUE(close(h).ok());
  EXPECT_EQ(host->bytes("T.pat").value_or(Bytes{}).at(0), 9);
  FileStatus status{};
  ASSERT_EQ(sys().status_at(folder(), "L.pat", status).failure, kNoFailure);
  EXPECT_EQ(status.kind, FileKind::other);
}

TEST_P(LinkContract, StatusAtTellsALinkFromItsFile) {
  host->put("T.pat", kBytes);
  host->symbolic_link(name("T.pat"), "L.pat");
  FileStatus status{};
  ASSERT_EQ(sys().status_at(folder(), "L.pat", status).failure, kNoFailure);
  EXPECT_EQ(status.kind, FileKind::other);
  // The link has an identity of its own, so status_at must look at the name itself, where identify
  // follows it to the file.
  EXPECT_FALSE(status.id == id_of("T.pat"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, LinkContract, ::testing::ValuesIn(hosts_with(kSymbolicLinks)),
                         host_name);

using PipeContract = Contract;

TEST_P(PipeContract, APipeOpensAtOnceAndHasNoLength) {
  host->make_pipe("P.pat");
  // Nothing has the other end open. A plain blocking open for reading would wait here for a writer
  // and hang the test.
  const Handle h = reading("P.pat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(status_of(h).kind, FileKind::other);
}

INSTANTIATE_TEST_SUITE_P(Hosts, PipeContract, ::testing::ValuesIn(hosts_with(kPipes)), host_name);

using FolderContract = Contract;

TEST_P(FolderContract, AFolderClosedToAUserTakesNoNewFileFromIt) {
  host->make_closed_folder("C");
  const std::string folder_name = name("C/F.pat");
  const Outcomes got = host->unprivileged([&] {
    Outcome folder = sys().open_folder(folder_name.c_str());
    if (!folder.ok()) return Outcomes{folder};
    Outcome made = sys().create_at(handle_of(folder), "F.pat", false);
    if (made.ok()) sys().close(handle_of(made));
    sys().close(handle_of(folder));
    return Outcomes{made};
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].failure, kAccessDenied);
}

TEST_P(FolderContract, AnAppendOnlyFolderTakesNewFilesButNoRenameOrRemovalAsRoot) {
  if (std::string why = host->make_append_only("A"); !why.empty()) GTEST_SKIP() << why;
  FolderStatus status{};
  const Handle dir = owned(sys().open_folder(name("A/F.pat").c_str()));
  ASSERT_GE(dir, 0);
  ASSERT_TRUE(sys().folder_status(dir, status).ok());
  EXPECT_TRUE(status.append_only);
  const Handle made = owned(sys().create_at(dir, "F.pat", false));
  ASSERT_GE(made, 0);
  EXPECT_EQ(sys().write(made, "ab", 2, 0).value, 2);
  EXPECT_EQ(sys().rename_at(dir, "F.pat", "G.pat").failure, kAccessDenied);
  EXPECT_EQ(sys().remove_at(dir, "F.pat").failure, kAccessDenied);
}

// Both features are needed, as the suite holds a test of each.
INSTANTIATE_TEST_SUITE_P(Hosts, FolderContract,
                         ::testing::ValuesIn(hosts_with(kPermissionBits | kAppendOnlyFolders)),
                         host_name);

using PrivilegeContract = Contract;

// The set-ID bits that a write by a user without privileges clears are
// given back by the owner; another user may not, which is no failure.
TEST_P(PrivilegeContract, SetIdBitsClearedByAWriteAreGivenBackByTheOwnerAlone) {
  if (std::string why = host->missing_second_user(); !why.empty()) GTEST_SKIP() << why;
  host->put("F.pat", kBytes);
  host->set_permissions("F.pat", 06755);
  const Handle file = writing("F.pat");
  Privileges privileges{};
  ASSERT_EQ(sys().read_privileges(file, status_of(file).permissions, privileges).failure,
            kNoFailure);
  EXPECT_EQ(privileges.set_id_bits, 06000u);

  host->set_permissions("F.pat", 0757);  // as a write leaves it
  const Outcomes as_other = host->unprivileged([&] {
    const Outcome dir = sys().open_folder(name("F.pat").c_str());
    const Outcome opened = dir.ok() ? sys().open_write_at(handle_of(dir), "F.pat") : dir;
    if (!opened.ok()) return Outcomes{opened};
    const Outcome restored = sys().restore_privileges(handle_of(opened), privileges);
    sys().close(handle_of(opened));
    sys().close(handle_of(dir));
    return Outcomes{restored};
  });
  ASSERT_EQ(as_other.size(), 1u);
  EXPECT_EQ(as_other[0].failure, kNoFailure);
  EXPECT_EQ(status_of(file).permissions, 0757u);

  EXPECT_EQ(sys().restore_privileges(file, privileges).failure, kNoFailure);
  EXPECT_EQ(status_of(file).permissions, 06757u);
}

using AttributeContract = Contract;

// The copy gets every attribute of the old file and keeps none of its own,
// such as one a new file inherits from its folder.
TEST_P(AttributeContract, CopyAttributesGivesEveryAttributeAndTakesAwayTheOthers) {
  host->put("F.pat", kBytes);
  host->put("N.pat", {});
  host->add_attribute("F.pat", "user.origin");
  host->add_attribute("N.pat", "user.inherited");
  const Handle old_file = writing("F.pat");
  const Handle copy = writing("N.pat");
  CopyFacts facts{};
  ASSERT_EQ(sys().prepare_copy(old_file, copy, facts).failure, kNoFailure);
  EXPECT_EQ(sys().copy_attributes(old_file, status_of(old_file), copy, facts).failure,
            kNoFailure);
  EXPECT_EQ(host->user_attributes("N.pat"), std::vector<std::string>{"user.origin"});
  EXPECT_EQ(host->user_attributes("F.pat"), std::vector<std::string>{"user.origin"});
}

INSTANTIATE_TEST_SUITE_P(Hosts, AttributeContract,
                         ::testing::ValuesIn(hosts_with(kExtendedAttributes)), host_name);

INSTANTIATE_TEST_SUITE_P(Hosts, PrivilegeContract, ::testing::ValuesIn(hosts_with(kSetIdBits)),
                         host_name);

using CapabilityContract = Contract;

// A user without privileges who owns a program with a capability: a copy
// could never be given it, so prepare_copy refuses it before any byte is
// written, and a write that takes it away is not undone (no failure), as
// only a privileged process may set one.
TEST_P(CapabilityContract, ACapabilityTheOwnerMayNotSetIsRefusedForACopyAndNotGivenBackAsRoot) {
  host->put("F.pat", kBytes);
  host->put("N.pat", {});
  host->give_to_unprivileged_user("F.pat");
  host->give_to_unprivileged_user("N.pat");
  if (std::string why = host->give_capability("F.pat"); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(host->has_capability("F.pat"));
  const std::string folder_name = name("F.pat");
  const Outcomes got = host->unprivileged([&] {
    const Outcome dir = sys().open_folder(folder_name.c_str());
    if (!dir.ok()) return Outcomes{dir};
    const Outcome from = sys().open_write_at(handle_of(dir), "F.pat");
    const Outcome to = sys().open_write_at(handle_of(dir), "N.pat");
    Outcomes outcomes{from, to};
    if (from.ok() && to.ok()) {
      Privileges privileges{};
      FileStatus file{};
      (void)sys().status(handle_of(from), file);
      outcomes.push_back(sys().read_privileges(handle_of(from), file.permissions, privileges));
      outcomes.push_back(Outcome::success(privileges.capability_size));
      CopyFacts facts{};
      outcomes.push_back(sys().prepare_copy(handle_of(from), handle_of(to), facts));
      outcomes.push_back(sys().write(handle_of(from), "\x09", 1, 0));
      outcomes.push_back(sys().restore_privileges(handle_of(from), privileges));
    }
    for (const Outcome& opened : {from, to, dir}) {
      if (opened.ok()) sys().close(handle_of(opened));
    }
    return outcomes;
  });
  ASSERT_EQ(got.size(), 7u);
  EXPECT_TRUE(got[0].ok());
  EXPECT_TRUE(got[1].ok());
  EXPECT_TRUE(got[2].ok());
  EXPECT_GT(got[3].value, 0);
  EXPECT_EQ(got[4].failure, kAccessDenied);
  EXPECT_EQ(got[5].value, 1);
  EXPECT_EQ(got[6].failure, kNoFailure);
  EXPECT_FALSE(host->has_capability("F.pat"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, CapabilityContract, ::testing::ValuesIn(hosts_with(kCapabilities)),
                         host_name);

using FullDiskContract = Contract;

/// More than any full disk of the tests has room for.
constexpr std::size_t kTooMuch = std::size_t{256} * 1024;

// A write is taken as far as there is room; the one that continues it, or
// any that finds no room at all, fails with kDiskFull.
TEST_P(FullDiskContract, AWriteTakesWhatFitsAndTheNextOneFindsTheDiskFull) {
  System& services = sys();
  const Outcomes got = host->on_full_disk(4096, [&services](const std::string& folder_name) {
    Outcomes outcomes;
    Outcome dir = services.open_folder((folder_name + "/F.pat").c_str());
    if (!dir.ok()) return Outcomes{dir};
    Outcome made = services.create_at(handle_of(dir), "F.pat", false);
    if (made.ok()) {
      const Bytes data(kTooMuch, 0x5A);
      std::int64_t done = 0;
      for (int call = 0; call < 8; ++call) {
        Outcome put = services.write(handle_of(made), data.data() + done,
                                     kTooMuch - static_cast<std::size_t>(done), done);
        outcomes.push_back(put);
        if (!put.ok() || put.value == 0) break;
        done += put.value;
      }
      // Once more at the end: a write of which nothing fits.
      outcomes.push_back(services.write(handle_of(made), data.data(), 1, done));
      FileStatus file{};
      services.status(handle_of(made), file);
      outcomes.push_back(Outcome::success(file.size));
      services.close(handle_of(made));
      services.remove_at(handle_of(dir), "F.pat");
    } else {
      outcomes.push_back(made);
    }
    services.close(handle_of(dir));
    return outcomes;
  });
  ASSERT_GE(got.size(), 3u);
  const Outcome& size = got.back();
  const Outcome& at_end = got[got.size() - 2];
  const Outcome& last = got[got.size() - 3];
  EXPECT_EQ(last.failure, kDiskFull);
  EXPECT_EQ(at_end.failure, kDiskFull);
  std::int64_t taken = 0;
  for (std::size_t i = 0; i + 3 < got.size(); ++i) {
    EXPECT_TRUE(got[i].ok()) << "call " << i;
    EXPECT_GT(got[i].value, 0) << "call " << i;
    taken += got[i].value;
  }
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, static_cast<std::int64_t>(kTooMuch));
  EXPECT_EQ(size.value, taken);
}

INSTANTIATE_TEST_SUITE_P(Hosts, FullDiskContract, ::testing::ValuesIn(hosts_with(kFullDisks)),
                         host_name);

}  // namespace
}  // namespace hanpat::platform::contract
