// hanpat.exe and the screen demo writing to a real Windows console: the
// Japanese text shows as Japanese, and the console's code page and mode are
// changed only for the run. Needs a console: under Wine, on_a_console.sh
// gives it one.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/process_win32.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

/// A console mode without virtual-terminal processing, as older consoles
/// and most users' have it.
constexpr DWORD kPlainMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr UINT kUsersCodePage = 437;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    console_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console_, INVALID_HANDLE_VALUE) << "no console: run through on_a_console.sh";
    ASSERT_TRUE(SetConsoleMode(console_, kPlainMode));
    ASSERT_TRUE(SetConsoleOutputCP(kUsersCodePage));
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(console_, &info));
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console_, L' ', cells, {0, 0}, &done);
    SetConsoleCursorPosition(console_, {0, 0});
    width_ = info.dwSize.X;
  }

  void TearDown() override {
    if (console_ != INVALID_HANDLE_VALUE) CloseHandle(console_);
  }

  /// Starts `program` with standard output on the console and standard
  /// input from a pipe, whose writing end `input` receives; standard error
  /// goes to the console too, or, given `said`, to a pipe whose reading end
  /// `said` receives.
  PROCESS_INFORMATION start(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, HANDLE* input, HANDLE* said = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    CreatePipe(&read_end, input, &inherit, 0);
    SetHandleInformation(*input, HANDLE_FLAG_INHERIT, 0);
    HANDLE err = console_;
    if (said != nullptr) {
      CreatePipe(said, &err, &inherit, 0);
      SetHandleInformation(*said, HANDLE_FLAG_INHERIT, 0);
    }
    PROCESS_INFORMATION child = start_program(program, args, cwd, read_end, console_, err);
    CloseHandle(read_end);
    if (err != console_) CloseHandle(err);
    return child;
  }

  /// The characters of screen row `row`, without the spaces at its end.
  std::wstring row_text(SHORT row) {
    std::wstring text(static_cast<std::size_t>(width_), L' ');
    DWORD got = 0;
    ReadConsoleOutputCharacterW(console_, text.data(), static_cast<DWORD>(width_), {0, row}, &got);
    text.resize(got);
    text.erase(text.find_last_not_of(L' ') + 1);
    return text;
  }

  DWORD mode() {
    DWORD mode = 0;
    GetConsoleMode(console_, &mode);
    return mode;
  }

  HANDLE console_ = INVALID_HANDLE_VALUE;
  SHORT width_ = 0;
};

TEST_F(ConsoleTest, MessageShowsInJapaneseAndTheConsoleIsPutBack) {
  TempDir dir;
  HANDLE input = nullptr;
  PROCESS_INFORMATION child = start(HANPAT_BINARY, {"MISSING"}, dir.path(), &input);
  CloseHandle(input);
  EXPECT_EQ(wait_for(child), 1u);

  // Shown through code page 437 the message would be other characters.
  EXPECT_EQ(row_text(0), wide("\"MISSING.pat\"が見つかりません.", CP_UTF8));
  EXPECT_EQ(GetConsoleOutputCP(), kUsersCodePage);
  EXPECT_EQ(mode(), kPlainMode);
}

TEST_F(ConsoleTest, ScreenOperationsHaveVirtualTerminalProcessingForTheRun) {
  HANDLE input = nullptr;
  HANDLE said = nullptr;
  PROCESS_INFORMATION child = start(HANPAT_SCREEN_DEMO, {"say"}, "", &input, &said);
  // The demo says when its first drawing is written (its line ending in
  // CR LF, as the C library writes text), then waits for a line.
  std::string word;
  char c = 0;
  DWORD got = 0;
  while (word.size() < 8 && ReadFile(said, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
    word += c;
  }
  CloseHandle(said);
  EXPECT_EQ(word, "drawn\r") << "the demo never said it had drawn";
  EXPECT_EQ(mode(), kPlainMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  EXPECT_EQ(GetConsoleOutputCP(), 932u);

  DWORD written = 0;
  WriteFile(input, "\n\n", 2, &written, nullptr);
  CloseHandle(input);
  EXPECT_EQ(wait_for(child), 0u);
  EXPECT_EQ(GetConsoleOutputCP(), kUsersCodePage);
  EXPECT_EQ(mode(), kPlainMode);
}

}  // namespace
}  // namespace hanpat::testing
