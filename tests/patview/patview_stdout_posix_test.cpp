// The built patview with a standard output that takes nothing: a full
// device, or none at all (closed), as a shell sets them up.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace hanpat::testing {
namespace {

TEST(PatviewStandardOutput, UnwritableOutputGivesStatusOneAndALine) {
  TempDir dir;
  ASSERT_EQ(run_program(SAMPLE_MAKER, {dir / "sample.pat"}).status, 0);
  for (const char* redirection : {">/dev/full", ">&-"}) {
    const std::string command = std::string("exec \"$0\" \"$1\" ") + redirection;
    RunResult r = run_program("/bin/sh", {"-c", command, PATVIEW_BINARY, dir / "sample.pat"});
    EXPECT_EQ(r.status, 1) << redirection;
    EXPECT_EQ(r.err, "patview: standard output cannot be written\n") << redirection;
  }
}

}  // namespace
}  // namespace hanpat::testing
