// The README and the pages in docs/ name files and folders of the tree, link
// to each other's sections and send the reader to a section by its title;
// the contributors' pages name the code's functions, types and tables too.
// Each must be there, so that a page cannot go on pointing at what was
// moved, renamed or removed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

/// The pages, relative to the source folder.
const std::vector<std::string> kPages = {"README.md",        "docs/design.md",      "docs/windows.md",
                                         "docs/performance.md", "docs/save.md",   "docs/development.md",
                                         "docs/cross-builds.md"};

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

/// The anchors of the headings of a Markdown page, as its links name them:
/// lower case, spaces as hyphens, nothing else but letters, digits, '-' and
/// '_' ("## The Debian package" is "the-debian-package").
std::set<std::string> anchors_of(const std::string& text) {
  static const std::regex kHeading("(^|\n)#+ ([^\n]*)");
  std::set<std::string> found;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), kHeading);
       match != std::sregex_iterator(); ++match) {
    std::string anchor;
    for (const char c : (*match)[2].str()) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == ' ') {
        anchor += '-';
      } else if (std::isalnum(byte) != 0 || c == '-' || c == '_' || byte >= 0x80) {
        anchor += static_cast<char>(std::tolower(byte));
      }
    }
    found.insert(anchor);
  }
  return found;
}

/// The titles of the headings of a page, as a reader is sent to them.
std::set<std::string> titles_of(const std::string& text) {
  static const std::regex kHeading("(^|\n)#+ ([^\n]*)");
  std::set<std::string> found;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), kHeading);
       match != std::sregex_iterator(); ++match) {
    found.insert((*match)[2].str());
  }
  return found;
}

TEST(Anchors, AreTheHeadingsInLowerCaseWithHyphens) {
  EXPECT_EQ(anchors_of("# Top\n\n## The Debian package\ntext\n### Sanitizers, fuzzing and "
                       "static analysis\n"),
            (std::set<std::string>{"top", "the-debian-package",
                                   "sanitizers-fuzzing-and-static-analysis"}));
}

// Every link of a page to a file of the tree leads to one that is there, and
// to a section of it that is there; every section a page sends the reader to
// by its title ("see \"Windows\"") is one of its own.
TEST(Pages, EveryLinkAndSectionTheyNameExists) {
  static const std::regex kLink("\\]\\(([^)#]*)(#([^)]*))?\\)");
  static const std::regex kSection("(see|under|in) \"([A-Z][^\"]*)\"");
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    const std::string text = read_text(SOURCE_DIR "/" + page);
    ASSERT_FALSE(text.empty());
    const std::string folder = page.find('/') == std::string::npos
                                   ? std::string(SOURCE_DIR)
                                   : SOURCE_DIR "/" + page.substr(0, page.rfind('/'));
    std::size_t links = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), kLink);
         match != std::sregex_iterator(); ++match, ++links) {
      const std::string target = (*match)[1].str();
      const std::string anchor = (*match)[3].str();
      std::string path = target.empty() ? SOURCE_DIR "/" + page : folder;
      if (!target.empty()) path.append("/").append(target);
      EXPECT_TRUE(exists(path)) << "a link to " << target;
      if (exists(path) && !anchor.empty()) {
        EXPECT_EQ(anchors_of(read_text(path)).count(anchor), 1u) << target << "#" << anchor;
      }
    }
    if (page == "README.md") {
      // It links to the pages it sends its readers on to; a pattern that
      // found none would check nothing.
      EXPECT_GE(links, 5u);
    }
    const std::set<std::string> titles = titles_of(text);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), kSection);
         match != std::sregex_iterator(); ++match) {
      // A title may be broken over two lines of the text.
      std::string title = (*match)[2].str();
      std::replace(title.begin(), title.end(), '\n', ' ');
      EXPECT_EQ(titles.count(title), 1u) << "a section \"" << title << "\"";
    }
  }
}

TEST(Pages, EveryPathTheyNameExists) {
  for (const std::string& page : kPages) {
    SCOPED_TRACE(page);
    const std::string text = read_text(SOURCE_DIR "/" + page);
    ASSERT_FALSE(text.empty());
    const std::set<std::string> paths = paths_named(text);
    // The map names most of the tree; a pattern that found nothing would
    // check nothing.
    if (page == "docs/design.md") {
      EXPECT_GE(paths.size(), 20u);
    }
    for (const std::string& path : paths) {
      EXPECT_TRUE(exists(SOURCE_DIR "/" + path)) << path;
    }
  }
}

/// The pages for contributors, which name the code's own identifiers.
const std::vector<std::string> kContributorPages = {
    "docs/design.md", "docs/windows.md", "docs/performance.md", "docs/development.md",
    "docs/cross-builds.md"};

/// Names in those pages that are not the project's to spell: the kernel's
/// and the C library's calls as strace and a profile show them, the
/// linker's words and a file name given as an example.
const std::set<std::string> kNamesNotOurs = {
    "arch_prctl",   "brk",       "execve",     "getpid",    "getrandom",       "mmap",
    "mprotect",     "munmap",    "newfstatat", "posix_spawn",     "pread64",
    "prlimit64",    "rseq",      "rt_sigaction", "rt_sigprocmask", "set_robust_list",
    "set_tid_address", "RPATH",  "slowo"};

/// Adds every run of letters, digits and underscores of the file at `path`
/// to `words`; in C and C++ only what lies outside comments, so that a
/// comment that still names a renamed function does not keep it.
void add_words(const std::filesystem::path& path, std::set<std::string>& words) {
  static const std::regex kWord("[A-Za-z_][A-Za-z0-9_]*");
  static const std::regex kComment("//[^\n]*|/\\*[^*]*\\*+([^/*][^*]*\\*+)*/");
  std::string text = read_text(path.string());
  const std::string extension = path.extension().string();
  if (extension == ".cpp" || extension == ".h" || extension == ".c") {
    text = std::regex_replace(text, kComment, " ");
  }
  for (auto match = std::sregex_iterator(text.begin(), text.end(), kWord);
       match != std::sregex_iterator(); ++match) {
    words.insert(match->str());
  }
}

/// The words of the project's code, build and scripts.
std::set<std::string> words_of_the_code() {
  std::set<std::string> words;
  for (const char* folder : {"src", "tests", "fuzz", "bench", "cmake", ".ci", "debian"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(SOURCE_DIR "/" + std::string(folder))) {
      if (entry.is_regular_file()) add_words(entry.path(), words);
    }
  }
  for (const char* file : {"CMakeLists.txt", "CMakePresets.json"}) {
    add_words(SOURCE_DIR "/" + std::string(file), words);
  }
  return words;
}

// Every identifier a contributor's page names in backquotes (`choose_path`,
// `kErrnoTable`, `platform::FolderStatus`, `write_output_file()`) is one
// that the code still spells; the last part of a qualified name counts.
TEST(ContributorPages, EveryIdentifierTheyNameIsInTheCode) {
  static const std::regex kIdentifier(
      "`([A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*)(\\(\\))?`");
  const std::set<std::string> words = words_of_the_code();
  std::size_t named = 0;
  for (const std::string& page : kContributorPages) {
    SCOPED_TRACE(page);
    const std::string text = read_text(SOURCE_DIR "/" + page);
    ASSERT_FALSE(text.empty());
    for (auto match = std::sregex_iterator(text.begin(), text.end(), kIdentifier);
         match != std::sregex_iterator(); ++match, ++named) {
      std::string name = (*match)[1].str();
      if (kNamesNotOurs.count(name) != 0) continue;
      const std::size_t colons = name.rfind("::");
      if (colons != std::string::npos) name = name.substr(colons + 2);
      EXPECT_EQ(words.count(name), 1u) << "`" << (*match)[1].str() << "` is in no file of the code";
    }
  }
  // The map alone names dozens; a pattern that found none would check nothing.
  EXPECT_GE(named, 50u);
}

}  // namespace
}  // namespace hanpat::testing
