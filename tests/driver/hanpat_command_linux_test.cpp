// The built command on real files, with what only Linux has: permission
// bits that keep a user who is not root from reading.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/command.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

TEST(HanpatCommand, UnreadableFileIsRefused) {
  TempDir dir;
  write_file(dir / "NR.pat", wide_pattern(64));
  ASSERT_EQ(chmod((dir / "NR.pat").c_str(), 0200), 0);
  RunResult r = hanpat({"NR.pat"}, {.cwd = dir.path(), .unprivileged = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"NR.pat\"" + message("はアクセスできません"));
}

}  // namespace
}  // namespace hanpat::testing
