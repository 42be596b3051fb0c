// The test support itself: a command that cannot be started says which, and
// the needs name what a skipped test lacks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef HANPAT_HOST_CODE_PAGE_932
#include <iconv.h>
#endif

#include <sstream>
#include <string>
#include <vector>

#include "support/needs.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

TEST(RunProgram, AMissingProgramIsNamed) {
  const struct {
    const char* program;
    std::vector<std::string> prefix;
    const char* named;
  } cases[] = {
      {"hanpat-no-such-program", {}, "hanpat-no-such-program"},
      {"true", {"hanpat-no-such-helper", "-x"}, "hanpat-no-such-helper"},
  };
  for (const auto& c : cases) {
    RunResult r = run_program(c.program, {}, {.prefix = c.prefix});
    EXPECT_EQ(r.status, 127) << c.named;
    EXPECT_EQ(r.err, std::string("cannot run ") + c.named + ": No such file or directory");
  }
}

TEST(RunProgram, AProgramThatRunsGivesItsOwnStatusAndStreams) {
  RunResult r = run_program("sh", {"-c", "printf out; printf err >&2; exit 127"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

/// The soft and hard core-size limits listed in a /proc/PID/limits, as
/// "SOFT HARD"; empty when none is listed.
std::string core_limits(const std::string& limits) {
  const std::string label = "Max core file size";
  const std::size_t at = limits.find(label);
  if (at == std::string::npos) return "";
  std::istringstream line(limits.substr(at + label.size()));
  std::string soft, hard;
  line >> soft >> hard;
  return soft + " " + hard;
}

TEST(RunProgram, ACoreSizeLimitIsSetOnlyWhenNamed) {
  const std::string ours = core_limits(read_text("/proc/self/limits"));
  ASSERT_NE(ours, "");
  EXPECT_EQ(core_limits(run_program("cat", {"/proc/self/limits"}).out), ours);
  RunResult limited = run_program("cat", {"/proc/self/limits"}, {.core_size_limit = 0});
  EXPECT_EQ(core_limits(limited.out), "0 0");
}

TEST(Needs, AProgramOnThePathIsThere) {
  EXPECT_EQ(missing_program("sh", "dash"), "");
  EXPECT_EQ(missing_program("hanpat-no-such-program", "hanpat-tools"),
            "needs hanpat-no-such-program, from the package hanpat-tools");
}

TEST(NeedsAsRoot, RootIsThereOnlyForRoot) {
  const std::string why = missing_root("test this");
  if (geteuid() == 0) {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_EQ(why, "needs root to test this");
  }
}

// Else the label root, which comes from the name, would miss the test.
TEST(Needs, RootForATestNotNamedForItFailsIt) {
  EXPECT_NONFATAL_FAILURE((void)missing_root("test this"), "has no AsRoot in its name");
}

TEST(ShiftJis, ConvertsTheTablesCharactersAndAsciiAndNothingElse) {
  const struct {
    const char* utf8;
    const char* sjis;
  } cases[] = {
      {"\"F.pat\"が見つかりません.\a\n\r",
       "\"F.pat\"\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1.\a\n\r"},
      {"エラー #-1", "\x83\x47\x83\x89\x81\x5b #-1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sjis(c.utf8), c.sjis) << c.utf8;
    EXPECT_EQ(from_sjis(c.sjis), c.utf8) << c.utf8;
  }
  // A character outside the table, and a lead byte without its second.
  EXPECT_EQ(sjis("漢"), "(not in the test's table)");
  EXPECT_EQ(from_sjis("\x83"), "(not in the test's table)");
  EXPECT_EQ(from_sjis("\x8a\xbf"), "(not in the test's table)");
}

#ifdef HANPAT_HOST_CODE_PAGE_932
/// `text` converted by the C library between two code sets; "(iconv
/// failed)" when it can't be.
std::string iconv_convert(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open fails with the handle -1
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(iconv failed)";
  std::string in = text;
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size();
  std::size_t room = out.size();
  std::size_t done = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "(iconv failed)";
  out.resize(out.size() - room);
  return out;
}

// The table is code page 932 as the host's C library has it, both ways.
TEST(ShiftJis, TableIsTheCLibrarysCodePage932) {
  for (const ShiftJisChar& c : kShiftJisChars) {
    EXPECT_EQ(iconv_convert(c.utf8, "CP932", "UTF-8"), c.sjis) << c.utf8;
    EXPECT_EQ(iconv_convert(c.sjis, "UTF-8", "CP932"), c.utf8) << c.utf8;
  }
}
#endif

}  // namespace
}  // namespace hanpat::testing
