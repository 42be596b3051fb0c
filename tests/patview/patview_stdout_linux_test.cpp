// The built patview with a standard output that takes nothing: a full
// device, or none at all (closed), as a shell sets them up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace hanpat::testing {
namespace {

TEST(PatviewStandardOutput, UnwritableOutputGivesStatusOneAndALine) {
  TempDir dir;
  ASSERT_EQ(run_program(SAMPLE_MAKER, {dir / "sample.pat"}).status, 0);
  for (const char* redirection : {">/dev/full", ">&-"}) {
    std::vector<std::string> args = {"-c", std::string("exec \"$@\" ") + redirection, "sh"};
    for (const std::string& word : built_command(PATVIEW_BINARY)) args.push_back(word);
    args.push_back(dir / "sample.pat");
    RunResult r = run_program("/bin/sh", args);
    EXPECT_EQ(r.status, 1) << redirection;
    EXPECT_EQ(r.err, "patview: standard output cannot be written\n") << redirection;
  }
}

}  // namespace
}  // namespace hanpat::testing
