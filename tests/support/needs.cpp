/*
 * Checks what the host offers and turns a lack into the text a test skips with, an empty string
 * meaning that nothing is lacking. Programs are looked for along PATH without starting any.
 */
#include "support/needs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/process.h"

namespace hanpat::testing {

std::string missing_program(const std::string& program, const std::string& package) {
  if (program == "strace" && emulated()) {
    return "needs a native run: under the emulator strace would trace the emulator's calls";
  }
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "";
  // The bound takes in the size itself, so that an empty PATH or a closing colon still gives its
  // empty entry: "/bin:" has size 5, and start 5 gives the folder "".
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    // An empty entry stands for the working folder.
    if (access(((folder.empty() ? "." : folder) + "/" + program).c_str(), X_OK) == 0) return "";
    start = end + 1;
  }
  return "needs " + program + ", from the package " + package;
}

std::string missing_root(const std::string& purpose) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      test == nullptr ? "" : std::string(test->test_suite_name()) + "." + test->name();
  // Checked before the user is, so a misnamed test fails with root as well as without.
  if (name.find("AsRoot") == std::string::npos) {
    ADD_FAILURE() << name << " needs root but has no AsRoot in its name, so no CTest label root";
  }
  return geteuid() == 0 ? "" : "needs root to " + purpose;
}

}  // namespace hanpat::testing
