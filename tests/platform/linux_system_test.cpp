// The Linux layer's answer to whether standard error shows UTF-8: standard
// error made a real terminal (a pseudo-terminal), a file or a pipe, under the
// locale variables of each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>  // posix_openpt, grantpt, unlockpt, ptsname
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system.h"

namespace hanpat::platform {
namespace {

/// Sets a variable for the test's lifetime and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// Puts `fd` in place of standard error for the object's lifetime.
class ScopedStandardError {
 public:
  explicit ScopedStandardError(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~ScopedStandardError() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  ScopedStandardError(const ScopedStandardError&) = delete;
  ScopedStandardError& operator=(const ScopedStandardError&) = delete;

 private:
  int saved_;
};

/// A new pseudo-terminal, both its sides; -1 where one could not be had.
struct Terminal {
  Terminal() : master(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    if (const char* name = ptsname(master)) side = open(name, O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (side >= 0) close(side);
    if (master >= 0) close(master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int master;
  int side = -1;  ///< the end a program writes to, as to its terminal
};

struct LocaleCase {
  const char* lc_all;    // nullptr: not set
  const char* lc_ctype;
  const char* lang;
  bool utf8;
};

// The first variable that is set and not empty decides, as it does for the
// C library; its character set is the part after the '.', up to an '@'.
const LocaleCase kLocales[] = {
    {nullptr, nullptr, "C.UTF-8", true},
    {nullptr, nullptr, "en_US.utf8", true},
    {nullptr, nullptr, "ja_JP.Utf-8@euro", true},
    {nullptr, nullptr, "UTF-8", true},
    {"", "", "C.UTF-8", true},
    {nullptr, "ja_JP.UTF-8", "C", true},
    {"C.UTF-8", "C", "C", true},
    {"C", nullptr, "C.UTF-8", false},
    {nullptr, "POSIX", "C.UTF-8", false},
    {nullptr, nullptr, "ja_JP.SJIS", false},
    {nullptr, nullptr, "ja_JP.eucJP", false},
    {nullptr, nullptr, "en_US.UTF-16", false},
    {nullptr, nullptr, "en_US.UTF-8x", false},
    {nullptr, nullptr, "C", false},
    {nullptr, nullptr, "", false},
    {nullptr, nullptr, nullptr, false},
};

std::string describe(const LocaleCase& c) {
  auto shown = [](const char* v) { return v == nullptr ? std::string("unset") : "'" + std::string(v) + "'"; };
  return "LC_ALL " + shown(c.lc_all) + ", LC_CTYPE " + shown(c.lc_ctype) + ", LANG " + shown(c.lang);
}

TEST(LinuxSystem, TerminalShowsUtf8AsItsLocaleSays) {
  Terminal terminal;
  ASSERT_GE(terminal.side, 0) << "no pseudo-terminal";
  for (const LocaleCase& c : kLocales) {
    ScopedVariable all("LC_ALL", c.lc_all);
    ScopedVariable ctype("LC_CTYPE", c.lc_ctype);
    ScopedVariable lang("LANG", c.lang);
    ScopedStandardError on_terminal(terminal.side);
    const bool answer = host_system().stderr_is_utf8_terminal();
    EXPECT_EQ(answer, c.utf8) << describe(c);
  }
}

TEST(LinuxSystem, NoTerminalNeverShowsUtf8) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ScopedVariable all("LC_ALL", "C.UTF-8");
  for (int fd : {pipe_ends[1], fileno(file)}) {
    ScopedStandardError redirected(fd);
    const bool answer = host_system().stderr_is_utf8_terminal();
    EXPECT_FALSE(answer) << (fd == pipe_ends[1] ? "a pipe" : "a file");
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  (void)std::fclose(file);
}

}  // namespace
}  // namespace hanpat::platform
