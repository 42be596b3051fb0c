// What mandoc's checker says of the manual pages, their title line, and the
// page's command for removing leftovers of interrupted saves, run on the
// names the save really gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileio/beside_name.h"
#include "support/process.h"

namespace hanpat::testing {
namespace {

const std::string kBuiltPages[] = {MAN_DIR "/hanpat.1", MAN_DIR "/patview.1"};

/// The page as man shows it on a terminal 80 columns wide, line by line.
std::vector<std::string> rendered_lines(const std::string& page) {
  // The 80 columns settle where man breaks lines. The leftover test below relies on this, since it
  // looks for its whole command on one line.
  RunResult shown = run_program("env", {"LANG=C.UTF-8", "MANWIDTH=80", "man", "-l", page});
  EXPECT_EQ(shown.status, 0) << page << ": " << shown.err;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < shown.out.size()) {
    std::size_t end = shown.out.find('\n', start);
    if (end == std::string::npos) end = shown.out.size();
    lines.push_back(shown.out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool have(const std::string& program) {
  // The name goes in as $0, so the shell expands it as one word and never parses it as script.
  return run_program("/bin/sh", {"-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

TEST(ManPageChecks, MandocFindsNothing) {
  if (!have("mandoc")) GTEST_SKIP() << "mandoc not found: install the package mandoc";
  for (const std::string& page : kBuiltPages) {
    RunResult lint = run_program("mandoc", {"-T", "lint", "-W", "all", page});
    EXPECT_EQ(lint.status, 0) << page;
    // Joining both streams makes a remark on either one fail the test, even when the status is 0.
    EXPECT_EQ(lint.out + lint.err, "") << page;
  }
}

TEST(ManPageChecks, TitleLineGivesTheVersionAndADate) {
  for (const std::string& page : kBuiltPages) {
    const std::vector<std::string> lines = rendered_lines(page);
    ASSERT_FALSE(lines.empty()) << page;
    // The footer: "hanpat VERSION   YYYY-MM-DD   NAME(1)".
    const std::string& footer = lines.back();
    // The closing space keeps a longer version from passing: with 1.2 built in, a footer of 1.20
    // does not match.
    const std::string version = "hanpat " HANPAT_VERSION " ";
    EXPECT_EQ(footer.rfind(version, 0), 0u) << page << ": " << footer;
    const std::size_t date = footer.find_first_not_of(' ', version.size());
    ASSERT_NE(date, std::string::npos) << footer;
    const std::string day = footer.substr(date, 10);
    EXPECT_EQ(day.find_first_not_of("0123456789-"), std::string::npos) << footer;
    // A footer that ends early gives substr fewer than ten characters, which the digit check alone
    // would let through.
    EXPECT_EQ(day.size(), 10u) << footer;
    EXPECT_EQ(day.substr(0, 2), "20") << footer;
  }
}

TEST(ManPageChecks, LeftoverCommandRemovesOnlyOldLeftovers) {
  std::string command;
  for (const std::string& line : rendered_lines(kBuiltPages[0])) {
    const std::size_t at = line.find("find fonts ");
    if (at != std::string::npos && line.find(" -delete") != std::string::npos) {
      // Cutting at the match drops man's indentation, so the command starts with "find fonts", as
      // the replacement below needs. If several lines match, the last one wins.
      command = line.substr(at);
    }
  }
  ASSERT_NE(command, "") << "no find line that deletes in hanpat.1";

  TempDir fonts;
  const std::string folder = fonts.path() + "/";
  // The names the save gives its new file beside a font: a long name is
  // cut to its first 200 bytes.
  auto leftover = [&](const std::string& font, unsigned long long number) {
    char name[platform::kMaxName];
    EXPECT_TRUE(fileio::beside_name(font.c_str(), number, name));
    write_file(folder + name, {1, 2, 3});
    return std::string(name);
  };
  const std::string long_font(240, 'L');
  const std::string old_cut = leftover(long_font, 0x9f3a0c2bULL);
  const std::string old_short = leftover("FONT.pat", 0xabcdef0123ULL);
  const std::string young = leftover("FONT.pat", 0x1ULL);
  // Of the 240 letters 200 stay, and the number follows in hex: 1 + 200 + 8 + 8 = 217 bytes.
  ASSERT_EQ(old_cut, "." + std::string(200, 'L') + ".hanpat-9f3a0c2b");
  write_file(fonts / "FONT.pat", {4});
  write_file(fonts / long_font, {5});
  write_file(fonts / ".notes.hanpat-list", {6});
  ASSERT_EQ(run_program("mkdir", {fonts / ".dir.hanpat-1"}).status, 0);
  // young is not in this list: its name has the leftover form but its time stays fresh, so age
  // alone must save it.
  for (const std::string& name :
       {old_cut, old_short, std::string("FONT.pat"), long_font, std::string(".notes.hanpat-list"),
        std::string(".dir.hanpat-1")}) {
    ASSERT_EQ(run_program("touch", {"-m", "-d", "20 minutes ago", fonts / name}).status, 0);
  }

  // The 10 characters replaced are "find fonts". replace edits command itself, so the failure
  // messages below show what was run.
  RunResult removed =
      run_program("/bin/sh", {"-c", command.replace(0, 10, "find " + fonts.path())});
  EXPECT_EQ(removed.status, 0) << command << ": " << removed.err;
  // Only old_cut and old_short may go. The directory, the -list file and both fonts are just as
  // old, so age alone must not remove them.
  std::vector<std::string> expected = {".dir.hanpat-1", ".notes.hanpat-list", "FONT.pat",
                                       long_font, young};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fonts.names(), expected) << command;
}

}  // namespace
}  // namespace hanpat::testing
