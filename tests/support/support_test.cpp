// The test support itself: a command that cannot be started says which, and
// the needs name what a skipped test lacks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/needs.h"
#include "support/process.h"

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

}  // namespace
}  // namespace hanpat::testing
