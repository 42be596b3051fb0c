#include <string>
#include <vector>

#include "driver/run_conversion.h"
#include "platform/fake_system.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::driver {
namespace {

using hanpat::platform::Op;
using hanpat::testing::message;
using hanpat::testing::narrowed;
using hanpat::testing::wide_pattern;

class RunTest : public hanpat::testing::FakeTest {
 protected:
  /// Runs the command with `arg`; gives its status, whether it returned or
  /// ended the program.
  int run(const char* arg) {
    const char* argv[] = {"hanpat", arg, nullptr};
    int status = 0;
    const int exit = hanpat::testing::exit_status(
        [&] { status = run_conversion(arg == nullptr ? 1 : 2, argv); });
    return exit != 0 ? exit : status;
  }

  bool opened_for_writing() const {
    for (const std::string& call : fake.calls) {
      if (call.rfind("open_write", 0) == 0 || call.rfind("create", 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(RunTest, NoArgumentPrintsTheUsageLine) {
  EXPECT_EQ(run(nullptr), kStatusUsage);
  EXPECT_EQ(fake.out, "Usage: hanpat <file[.pat]>");
  EXPECT_EQ(fake.err, "");
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(RunTest, ConvertsTheFileWithTheDefaultExtension) {
  std::vector<std::uint8_t> file = wide_pattern(96);
  fake.file("FONT.pat").bytes = file;
  EXPECT_EQ(run("FONT"), kStatusDone);

  EXPECT_EQ(fake.file("FONT.pat").bytes, narrowed(file));
  EXPECT_EQ(fake.names.size(), 1u);
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_FALSE(fake.holding_signals());
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(fake.err, "");
}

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
  const std::size_t last_close = fake.calls.size() - 1;
  fake = platform::FakeSystem();
  fake.file("F.pat").bytes = wide_pattern(40);
  fake.refuse_call(last_close, 6);
  EXPECT_EQ(run("F.pat"), 1);
  EXPECT_EQ(fake.file("F.pat").bytes, narrowed(wide_pattern(40)));
  EXPECT_TRUE(opened_for_writing());
  EXPECT_EQ(fake.err, message("エラー #06 が発生しました"));
}

TEST_F(RunTest, FailedCloseIsNeverReportedForANarrowFile) {
  std::vector<std::uint8_t> file = wide_pattern(40);
  file[18] = 8;
  fake.file("F.pat").bytes = file;
  fake.refuse(Op::close, 6);
  EXPECT_EQ(run("F.pat"), kStatusDone);
  EXPECT_EQ(fake.err, "");
  EXPECT_FALSE(opened_for_writing());
}

TEST_F(RunTest, MissingFileIsReportedWithTheResolvedName) {
  EXPECT_EQ(run("FONT"), 1);
  EXPECT_EQ(fake.err, "\"FONT.pat\"" + message("が見つかりません"));
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(fake.names.count("FONT.pat"), 0u);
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

TEST_F(RunTest, ShortFileHasABadHeaderAndIsUntouched) {
  for (std::size_t size : {0, 1, 18, 19, 31}) {
    fake.names.clear();
    fake.calls.clear();
    fake.err.clear();
    error_code = 0;
    std::vector<std::uint8_t> file(size, 0x10);
    fake.file("S.pat").bytes = file;
    EXPECT_EQ(run("S.pat"), 1) << size;
    EXPECT_EQ(fake.err, message("ファイルのヘッダが不正です")) << size;
    EXPECT_EQ(fake.file("S.pat").bytes, file);
    EXPECT_FALSE(opened_for_writing());
    console::select_driver(console::stdout_driver);
  }
}

TEST_F(RunTest, HeaderOnlyFileIsConverted) {
  fake.file("H.pat").bytes = wide_pattern(33);
  EXPECT_EQ(run("H.pat"), kStatusDone);
  EXPECT_EQ(fake.file("H.pat").bytes.size(), 33u);
  EXPECT_EQ(fake.file("H.pat").bytes[4], 32);
  EXPECT_EQ(fake.file("H.pat").bytes[32], 32);  // the odd byte stays on disk
}

TEST_F(RunTest, WriteAccessRefusedIsReported) {
  fake.file("R.pat").bytes = wide_pattern(64);
  fake.file("R.pat").read_only = true;
  const std::vector<std::uint8_t> before = fake.file("R.pat").bytes;
  EXPECT_EQ(run("R.pat"), 1);
  EXPECT_EQ(fake.err.substr(0, 7), "\"R.pat\"");
  EXPECT_EQ(fake.file("R.pat").bytes, before);
}

}  // namespace
}  // namespace hanpat::driver
