// The built command on real files, with what only Linux has: permission
// bits, and a user who is not root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/command.h"
#include "support/fake_test.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

TEST(HanpatCommand, ReadOnlyFileIsRefusedForAnUnprivilegedUser) {
  TempDir dir;
  std::vector<std::uint8_t> file = wide_pattern(64);
  write_file(dir / "RO.pat", file);
  ASSERT_EQ(chmod((dir / "RO.pat").c_str(), 0444), 0);
  RunResult r = hanpat({dir / "RO.pat"}, {.unprivileged = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\"" + (dir / "RO.pat") + "\"" + message("はアクセスできません"));
  EXPECT_EQ(read_file(dir / "RO.pat"), file);
}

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
