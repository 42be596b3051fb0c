// The manual pages format without a warning, and they and the README show
// every message hanpat prints, each beside its own code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/needs.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

const std::string kPages[] = {MAN_DIR "/hanpat.1", MAN_DIR "/patview.1"};

/// The page as man shows it on a UTF-8 terminal 80 columns wide.
RunResult render(const std::string& page) {
  return run_program("env", {"LANG=C.UTF-8", "MANWIDTH=80", "man", "-l", page});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct ShownMessage {
  std::string code;  ///< as the documents give it: the number, or "other"
  std::string text;  ///< the Japanese text from hanpat's table, in UTF-8
};

/// Each message without its quoted file name, its bell and line end, with
/// NN standing for the number in the default one.
std::vector<ShownMessage> shown_messages() {
  std::vector<ShownMessage> shown;
  for (const report::ErrorMessageEntry& entry : report::kErrorMessages) {
    std::string text = from_sjis(entry.message);
    if (const std::size_t bell = text.find('\a'); bell != std::string::npos) text.resize(bell);
    if (std::size_t quote = text.rfind('"'); quote != std::string::npos) {
      text = text.substr(quote + 1);
    }
    if (std::size_t number = text.find("%02d"); number != std::string::npos) {
      text.replace(number, 4, "NN");
    }
    shown.push_back({entry.code == 0 ? "other" : std::to_string(entry.code), text});
  }
  return shown;
}

/// Why the pages cannot be formatted here; empty when they can.
std::string missing_formatters() {
  std::string why = missing_program("groff", "groff-base");
  return why.empty() ? missing_program("man", "man-db") : why;
}

TEST(ManPages, FormatWithoutWarnings) {
  if (std::string why = missing_formatters(); !why.empty()) GTEST_SKIP() << why;
  for (const std::string& page : kPages) {
    for (const char* device : {"-Tps", "-Tutf8", "-Tascii"}) {
      RunResult r = run_program("groff", {"-ww", "-z", "-man", device, page});
      EXPECT_EQ(r.status, 0) << page << " " << device;
      EXPECT_EQ(r.err, "") << page << " " << device;
    }
    RunResult shown = render(page);
    EXPECT_EQ(shown.status, 0) << page;
    EXPECT_EQ(shown.err, "") << page;
    EXPECT_NE(shown.out.find("NAME"), std::string::npos) << page;
  }
}

TEST(ManPages, EveryMessageBesideItsCode) {
  if (std::string why = missing_formatters(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> lines = lines_of(render(kPages[0]).out);
  for (const ShownMessage& m : shown_messages()) {
    bool found = false;
    for (const std::string& line : lines) {
      if (line.find(m.text) == std::string::npos) continue;
      found = true;
      std::istringstream words(line);
      std::string first;
      words >> first;
      EXPECT_EQ(first, m.code) << line;
    }
    EXPECT_TRUE(found) << m.code << " " << m.text;
  }
}

TEST(Readme, EveryMessageBesideItsCode) {
  const std::vector<std::uint8_t> readme = read_file(README_FILE);
  const std::vector<std::string> lines = lines_of(std::string(readme.begin(), readme.end()));
  for (const ShownMessage& m : shown_messages()) {
    bool found = false;
    for (const std::string& line : lines) {
      if (line.find(m.text) == std::string::npos) continue;
      found = true;
      EXPECT_EQ(line.rfind("| " + m.code + " |", 0), 0u) << line;
    }
    EXPECT_TRUE(found) << m.code << " " << m.text;
  }
}

}  // namespace
}  // namespace hanpat::testing
