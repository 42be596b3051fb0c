#include <string>

#include "error/error_code.h"
#include "report/report.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::report {
namespace {

using hanpat::platform::FakeExit;
using hanpat::platform::StreamWrite;

std::string from_cp932(const std::string& sjis) { return hanpat::testing::from_sjis(sjis); }

TEST(MessageTable, TextsCodesAndOrder) {
  const struct {
    int code;
    const char* text;
  } expected[] = {
      {2, "\"%s\"が見つかりません.\a\n"},
      {5, "\"%s\"はアクセスできません.\a\n"},
      {8, "メモリが足りません.\a\n"},
      {19, "パラメータの数が違います.\a\n"},
      {40, "ディスクがいっぱいです.\a\n"},
      {11, "ファイルのヘッダが不正です.\a\n"},
      {0, "エラー #%02d が発生しました.\a\n"},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(kErrorMessages[i].code, expected[i].code) << i;
    EXPECT_EQ(from_cp932(kErrorMessages[i].message), expected[i].text) << i;
  }
  // The long-vowel mark of エラー is 81h 5Bh.
  EXPECT_EQ(std::string(kErrorMessages[6].message).substr(4, 2), "\x81\x5b");
}

// The texts for a UTF-8 terminal are no second source: the C library's
// converter turns each Shift-JIS text into exactly its UTF-8 one.
TEST(MessageTable, Utf8TextsAreTheShiftJisTextsConverted) {
  for (const ErrorMessageEntry& entry : kErrorMessages) {
    EXPECT_EQ(entry.utf8, from_cp932(entry.message)) << int{entry.code};
  }
}

struct ReportCase {
  const char* name;
  int code;
  std::string err;  // standard error, as UTF-8 after decoding
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

const ReportCase kReports[] = {
    {"not_found", 2, "\"FONT.pat\"が見つかりません.\a\n\r"},
    {"access", 5, "\"FONT.pat\"はアクセスできません.\a\n\r"},
    {"no_memory", 8, "メモリが足りません.\a\n\r"},
    {"invalid", 19, "パラメータの数が違います.\a\n\r"},
    {"disk_full_shows_no_name", 40, "ディスクがいっぱいです.\a\n\r"},
    {"bad_header", 11, "ファイルのヘッダが不正です.\a\n\r"},
    {"unlisted_code", 4, "エラー #04 が発生しました.\a\n\r"},
    {"minus_one", -1, "エラー #-1 が発生しました.\a\n\r"},
    {"above_255_matches_nothing", 300, "エラー #300 が発生しました.\a\n\r"},
    {"low_byte_of_258_is_2", 258, "エラー #258 が発生しました.\a\n\r"},
};

class ReportTest : public hanpat::testing::FakeTest,
                   public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportTest, PrintsOnStandardErrorAndEndsWithStatus1) {
  error_code = static_cast<std::int16_t>(GetParam().code);
  // 0 would say that the reporter returned.
  EXPECT_EQ(hanpat::testing::exit_status([] { report_file_error("FONT.pat"); }), 1);
  EXPECT_EQ(from_cp932(fake.err), GetParam().err);
  EXPECT_EQ(fake.err.substr(fake.err.size() - 4), "\x2e\x07\x0a\x0d");
  EXPECT_EQ(fake.out, "");
  // The whole message in one call, made before the end.
  EXPECT_EQ(fake.writes, (std::vector<StreamWrite>{{2, fake.err}}));
  EXPECT_EQ(fake.writes_at_exit, 1u);
}

TEST_P(ReportTest, OnAUtf8TerminalTheSameTextInUtf8) {
  fake.utf8_terminal = true;
  error_code = static_cast<std::int16_t>(GetParam().code);
  EXPECT_THROW(report_file_error("FONT.pat"), FakeExit);
  EXPECT_EQ(fake.err, GetParam().err);
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(fake.writes, (std::vector<StreamWrite>{{2, fake.err}}));
  EXPECT_EQ(fake.writes_at_exit, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportTest, ::testing::ValuesIn(kReports),
                         [](const auto& info) { return std::string(info.param.name); });

using ReportNothingTest = hanpat::testing::FakeTest;

TEST_F(ReportNothingTest, NoCodeReturnsAndPrintsNothing) {
  report_file_error("FONT.pat");
  EXPECT_EQ(fake.err, "");
  EXPECT_EQ(fake.out, "");
  EXPECT_EQ(console::active_driver.selected, &console::stdout_driver);
}

TEST_F(ReportNothingTest, NotFoundBytesExactly) {
  error_code = 2;
  EXPECT_THROW(report_file_error("FONT.pat"), FakeExit);
  EXPECT_EQ(fake.err, "\"FONT.pat\"\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.\a\n\r");
}

// The name's bytes go out as they are, whatever the text's encoding: on
// Linux they are already the terminal's.
TEST_F(ReportNothingTest, NameBytesUnchangedInEitherEncoding) {
  const struct {
    const char* name;
    bool utf8_terminal;
    std::string err;
  } cases[] = {
      {"フォント.pat", false, "\"フォント.pat\"" + hanpat::testing::message("が見つかりません")},
      {"フォント.pat", true, "\"フォント.pat\"が見つかりません.\a\n\r"},
      {"\x83\x74\x83\x48.pat", false,
       "\"\x83\x74\x83\x48.pat\"" + hanpat::testing::message("が見つかりません")},
      {"\x83\x74\x83\x48.pat", true, "\"\x83\x74\x83\x48.pat\"が見つかりません.\a\n\r"},
  };
  for (const auto& c : cases) {
    fake.err.clear();
    fake.utf8_terminal = c.utf8_terminal;
    error_code = ERR_NOT_FOUND;
    EXPECT_THROW(report_file_error(c.name), FakeExit);
    EXPECT_EQ(fake.err, c.err) << c.name << " " << c.utf8_terminal;
  }
}

// The end of the program inside a message (a driver's slot that ends it,
// say) still hands over what the message had collected, before the end.
TEST_F(ReportNothingTest, ExitHandsOverWhatAMessageCollected) {
  const int status = hanpat::testing::exit_status([] {
    const console::OutputMessage message;
    console::print_format("ab");
    console::select_driver(console::stderr_driver);
    console::print_format("cd");
    exit_program(3);
  });
  EXPECT_EQ(status, 3);
  EXPECT_EQ(fake.writes, (std::vector<StreamWrite>{{1, "ab"}, {2, "cd"}}));
  EXPECT_EQ(fake.writes_at_exit, 2u);
}

}  // namespace
}  // namespace hanpat::report
