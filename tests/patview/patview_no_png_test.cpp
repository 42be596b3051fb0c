// patview built without a PNG library: --png says so and gives status 2,
// while the text form works as everywhere.
#include <string>
#include <vector>

#include "patview/patview_fixture.h"

namespace hanpat::patview {
namespace {

TEST_F(PatviewTest, PngIsRefusedWithStatusTwo) {
  fake.file("F.pat").bytes = pattern_file(1, 1, 8, {0x81});
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"--png", "OUT.png", "F.pat"}, std::vector<const char*>{"--png"}}) {
    fake.err.clear();
    EXPECT_EQ(run(args), kStatusUsage);
    EXPECT_EQ(fake.err, "patview: --png: this build has no PNG library, so it draws no pictures\n");
    EXPECT_EQ(fake.out, "");
  }
  EXPECT_EQ(fake.names.count("OUT.png"), 0u);
  EXPECT_EQ(run({"F.pat"}), kStatusShown) << fake.err;
  EXPECT_NE(fake.out.find("\ncell 0\n#......#\n"), std::string::npos) << fake.out;
}

}  // namespace
}  // namespace hanpat::patview
