#include <string>
#include <vector>

#include "driver/run_conversion.h"
#include "platform/fake_system.h"
#include "support/fake_test.h"
#include "driver/scenarios.h"
#include "support/sjis.h"

namespace hanpat::driver {
namespace {

using hanpat::platform::Op;
using hanpat::testing::Ran;
using hanpat::testing::Scenario;
using hanpat::testing::message;
using hanpat::testing::narrowed;
using hanpat::testing::wide_pattern;

class RunTest : public hanpat::testing::FakeTest {
 protected:
  /// Runs the command with `args`; gives its status, whether it returned or
  /// ended the program.
  int run(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"hanpat"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    int status = 0;
    const int exit = hanpat::testing::exit_status(
        [&] { status = run_conversion(static_cast<int>(argv.size() - 1), argv.data()); });
    return exit != 0 ? exit : status;
  }
  int run(const char* arg) { return run(std::vector<std::string>{arg}); }

  // Matches by prefix, so open_write_at and create_at count too, whatever name follows.
  bool opened_for_writing() const {
    for (const std::string& call : fake.calls) {
      if (call.rfind("open_write", 0) == 0 || call.rfind("create", 0) == 0) return true;
    }
    return false;
  }
};

class Scenarios : public RunTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Scenarios, LeaveWhatTheUserSees) {
  const Scenario& s = GetParam();
  if (s.leaf != nullptr) {
    fake.file(s.leaf).bytes = s.bytes;
    fake.file(s.leaf).read_only = s.read_only;
  }
  Ran ran;
  ran.status = run(s.args);
  ran.out = fake.out;
  ran.err = fake.err;
  if (s.leaf != nullptr && fake.exists(s.leaf)) ran.file = fake.file(s.leaf).bytes;
  for (const auto& [name, number] : fake.names) ran.names.push_back(name);
  ran.written = opened_for_writing();
  check(s, ran);
  // What only the fake shows: a run without a name asks the system nothing,
  // and a finished one leaves no handle open and no signal held.
  if (s.args.empty()) {
    EXPECT_TRUE(fake.calls.empty());
  }
  if (s.status == kStatusDone) {
    EXPECT_EQ(fake.open_handles(), 0u);
    EXPECT_FALSE(fake.holding_signals());
  }
}

INSTANTIATE_TEST_SUITE_P(OnTheFake, Scenarios, ::testing::ValuesIn(hanpat::testing::scenarios()),
                         [](const auto& info) { return info.param.name; });

TEST_F(RunTest, SecondRunFindsItNarrowAndWritesNothing) {
  fake.file("FONT.FNT").bytes = wide_pattern(96);
  EXPECT_EQ(run("FONT.FNT"), kStatusDone);
  const std::vector<std::uint8_t> once = fake.file("FONT.FNT").bytes;
  fake.calls.clear();
  EXPECT_EQ(run("FONT.FNT"), kStatusDone);
  EXPECT_EQ(fake.file("FONT.FNT").bytes, once);
  EXPECT_FALSE(opened_for_writing());
}

TEST_F(RunTest, FailedCloseOfTheLoadedFileIsReportedByTheSave) {
  fake.file("F.pat").bytes = wide_pattern(40);
  ASSERT_EQ(run("F.pat"), kStatusDone);
  // The loaded file is closed last, once the save is done.
  ASSERT_EQ(fake.calls.back(), "close");
  // The first run is a rehearsal: the same input makes the same calls, so the index of its last
  // close, counted from 0, picks out that close on a fresh system.
  const std::size_t last_close = fake.calls.size() - 1;
  fake = platform::FakeSystem();
  fake.file("F.pat").bytes = wide_pattern(40);
  fake.refuse_call(last_close, 6);
  EXPECT_EQ(run("F.pat"), 1);
  // The save was complete before the close failed, so status 1 comes with a converted file.
  EXPECT_EQ(fake.file("F.pat").bytes, narrowed(wide_pattern(40)));
  EXPECT_TRUE(opened_for_writing());
  EXPECT_EQ(fake.err, message("エラー #06 が発生しました"));
}

TEST_F(RunTest, FailedCloseIsNeverReportedForANarrowFile) {
  std::vector<std::uint8_t> file = wide_pattern(40);
  // Byte 18 set to 8 makes the run take the file as narrow already; it makes no save, and so
  // nothing reports the code the failed close leaves.
  file[18] = 8;
  fake.file("F.pat").bytes = file;
  fake.refuse(Op::close, 6);
  EXPECT_EQ(run("F.pat"), kStatusDone);
  EXPECT_EQ(fake.err, "");
  EXPECT_FALSE(opened_for_writing());
}

// A name that the command line could not pass on as typed is not found,
// even where a file has its spelling: nothing is looked at.
TEST_F(RunTest, NameNotSpelledAsTypedIsNotFoundAndTouchesNothing) {
  const std::vector<std::uint8_t> file = wide_pattern(96);
  fake.file("s?owo.pat").bytes = file;
  const char* argv[] = {"hanpat", "s?owo", nullptr};
  EXPECT_EQ(hanpat::testing::exit_status([&] { run_conversion(2, argv, false); }), 1);
  EXPECT_EQ(fake.err, "\"s?owo.pat\"" + message("が見つかりません"));
  EXPECT_EQ(fake.file("s?owo.pat").bytes, file);
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(RunTest, HeaderOnlyFileIsConverted) {
  fake.file("H.pat").bytes = wide_pattern(33);
  EXPECT_EQ(run("H.pat"), kStatusDone);
  EXPECT_EQ(fake.file("H.pat").bytes.size(), 33u);
  EXPECT_EQ(fake.file("H.pat").bytes[4], 32);
  EXPECT_EQ(fake.file("H.pat").bytes[32], 32);  // the odd byte stays on disk
}

}  // namespace
}  // namespace hanpat::driver
