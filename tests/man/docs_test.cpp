// The contributor's pages name files and folders of the tree; each must be
// there, so that a page cannot go on pointing at what was moved or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <string>

#include "support/process.h"

namespace hanpat::testing {
namespace {

/// The paths that `text` names in backquotes: words that start with one
/// of the tree's folders or files, up to a space, a colon or the quote.
std::set<std::string> paths_named(const std::string& text) {
  static const std::regex kPath(
      "`((src|tests|fuzz|bench|cmake|docs|man|debian|samples|\\.ci)/[^` :]*|CMakeLists\\.txt|"
      "CMakePresets\\.json|README\\.md)");
  std::set<std::string> found;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), kPath);
       match != std::sregex_iterator(); ++match) {
    found.insert((*match)[1].str());
  }
  return found;
}

TEST(ContributorPages, EveryPathTheyNameExists) {
  for (const char* page : {"docs/design.md", "docs/windows.md", "docs/performance.md",
                           "docs/cross-builds.md"}) {
    SCOPED_TRACE(page);
    const std::string text = read_text(SOURCE_DIR "/" + std::string(page));
    ASSERT_FALSE(text.empty());
    const std::set<std::string> paths = paths_named(text);
    // The map names most of the tree; a pattern that found nothing would
    // check nothing.
    if (std::string(page) == "docs/design.md") {
      EXPECT_GE(paths.size(), 20u);
    }
    for (const std::string& path : paths) {
      struct stat st {};
      EXPECT_EQ(stat((SOURCE_DIR "/" + path).c_str(), &st), 0) << path;
    }
  }
}

}  // namespace
}  // namespace hanpat::testing
