// Each message that hanpat and patview print leaves the process in one
// write call, as strace sees it: the whole message, on its one stream.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/needs.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

/// A name longer than a pipe takes in one piece: its message still leaves whole.
const std::string kLongName(5000, 'n');

struct WriteCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int stream;           ///< 1 or 2: where the message goes
  std::string plain;    ///< the message's bytes before its Japanese text, or all of it
  const char* japanese; ///< the Japanese text, as UTF-8, then period, bell, LF and CR; or null
  int status;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Every run is made in a folder that holds short.pat (10 bytes) and the
// folder folder.pat.
const WriteCase kCases[] = {
    {"hanpat_usage", HANPAT_BINARY, {}, 1, "Usage: hanpat <file[.pat]>", nullptr, 2},
    {"hanpat_not_found", HANPAT_BINARY, {"missing-abcd"}, 2, "\"missing-abcd.pat\"",
     "が見つかりません", 1},
    {"hanpat_not_found_long_name", HANPAT_BINARY, {kLongName}, 2, "\"" + kLongName + ".pat\"",
     "が見つかりません", 1},
    {"hanpat_folder", HANPAT_BINARY, {"folder.pat"}, 2, "\"folder.pat\"", "はアクセスできません",
     1},
    {"hanpat_short_file", HANPAT_BINARY, {"short"}, 2, "", "ファイルのヘッダが不正です", 1},
    {"patview_usage", PATVIEW_BINARY, {}, 2,
     "usage: patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]\n", nullptr, 2},
    {"patview_not_found", PATVIEW_BINARY, {"missing"}, 2, "patview: missing.pat: not found\n",
     nullptr, 1},
    {"patview_help_is_a_name", PATVIEW_BINARY, {"--help"}, 2, "patview: --help.pat: not found\n",
     nullptr, 1},
    {"patview_bad_first", PATVIEW_BINARY, {"short.pat", "x"}, 2,
     "patview: FIRST must be a cell number from 0 to 65535, not 'x'\n", nullptr, 1},
    {"patview_short_file", PATVIEW_BINARY, {"short.pat"}, 2,
     "patview: short.pat: 10 bytes, shorter than the 32-byte header\n", nullptr, 1},
};

/// One write call as strace -xx shows it.
struct Write {
  int stream;
  std::string bytes;
};

/// The write calls to the standard streams in a log of `strace -xx -s N
/// -e trace=write`. Others are left out: a sanitized build's run-time
/// writes into a pipe of its own to test memory.
std::vector<Write> writes_in(const std::string& log) {
  static const std::regex kCall(R"re(write\((\d+), "((?:\\x[0-9a-f]{2})*)", \d+\))re");
  std::vector<Write> found;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kCall); it != std::sregex_iterator();
       ++it) {
    const std::string hex = (*it)[2];
    std::string bytes;
    for (std::size_t at = 0; at + 4 <= hex.size(); at += 4) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(at + 2, 2), nullptr, 16)));
    }
    const int stream = std::stoi((*it)[1]);
    if (stream == 1 || stream == 2) found.push_back({stream, bytes});
  }
  return found;
}

class MessageWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(MessageWriteTest, LeavesInOneWrite) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const WriteCase& c = GetParam();
  TempDir dir;
  write_file(dir / "short.pat", std::vector<std::uint8_t>(10, 0x10));
  ASSERT_EQ(mkdir((dir / "folder.pat").c_str(), 0755), 0);
  TempDir logs;
  RunResult r = run_program(
      c.program, c.args,
      {.cwd = dir.path(),
       .prefix = {"strace", "-o", logs / "log", "-xx", "-s", "200000", "-e", "trace=write"}});

  const std::string expected = c.plain + (c.japanese != nullptr ? message(c.japanese) : "");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(c.stream == 1 ? r.out : r.err, expected);
  EXPECT_EQ(c.stream == 1 ? r.err : r.out, "");
  const std::vector<Write> writes = writes_in(read_text(logs / "log"));
  ASSERT_EQ(writes.size(), 1u) << read_text(logs / "log");
  EXPECT_EQ(writes[0].stream, c.stream);
  EXPECT_EQ(writes[0].bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageWriteTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanpat::testing
