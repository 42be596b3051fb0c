// The switch of the built command's copy on real files, while another
// program changes the font's name: a font renamed onto the name survives
// byte for byte, a font moved away is not brought back, and a name the
// font gained stays with it. Held at the switch by strace, then at random
// moments with nothing held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/needs.h"
#include "support/pattern_oracle.h"
#include "support/process.h"
#include "support/sjis.h"

namespace hanpat::testing {
namespace {

const std::vector<std::uint8_t> kOld = wide_pattern(40000);
const std::vector<std::uint8_t> kNew = narrowed(kOld);
/// Another program's font: already narrow, so that a run that loads it
/// leaves it as it is.
const std::vector<std::uint8_t> kOther = narrowed(wide_pattern(30000));

const std::string kAccess = "\"F.pat\"" + message("はアクセスできません");

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

struct Meanwhile {
  const char* name;
  /// What another program does in `dir` while the copy is made.
  void (*act)(const TempDir& dir);
  int status;
  /// The names afterwards, sorted, and what each holds.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> after;
  /// The same where the exchange is refused, and the loaded font is written
  /// in place whatever its name has become: never worse than a plain write.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> after_in_place;
};

void PrintTo(const Meanwhile& c, std::ostream* os) { *os << c.name; }

const Meanwhile kMeanwhile[] = {
    {"another_font_renamed_onto_the_name",
     [](const TempDir& dir) {
       write_file(dir / "O.tmp", kOther);
       ASSERT_EQ(std::rename((dir / "O.tmp").c_str(), (dir / "F.pat").c_str()), 0);
     },
     1, {{"F.pat", kOther}}, {{"F.pat", kOther}}},
    {"font_moved_away",
     [](const TempDir& dir) {
       ASSERT_EQ(std::rename((dir / "F.pat").c_str(), (dir / "G.pat").c_str()), 0);
     },
     1, {{"G.pat", kOld}}, {{"G.pat", kNew}}},
    {"font_given_another_name",
     [](const TempDir& dir) {
       ASSERT_EQ(link((dir / "F.pat").c_str(), (dir / "H.pat").c_str()), 0);
     },
     0, {{"F.pat", kNew}, {"H.pat", kNew}}, {{"F.pat", kNew}, {"H.pat", kNew}}},
};

class SwitchHeld : public ::testing::TestWithParam<std::tuple<Meanwhile, bool>> {};

// The run is stopped once its copy is flushed, before it looks at the name
// and enters the switch (with the exchange, or with a file system that
// refuses it, where the copy goes and the font is written in place); the
// other program acts then, and the run goes on.
TEST_P(SwitchHeld, ReplacesOnlyTheLoadedFontWithOneName) {
  if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
  const Meanwhile& c = std::get<0>(GetParam());
  const bool exchanges = std::get<1>(GetParam());
  TempDir dir;
  write_file(dir / "F.pat", kOld);
  std::vector<std::string> strace = stop_at("fsync", 1);
  if (!exchanges) strace.insert(strace.end(), {"-e", "inject=renameat2:error=EINVAL"});
  TracedRun run = start_traced(HANPAT_BINARY, {"F"}, {.cwd = dir.path()}, strace);
  const bool held = wait_until_stopped(run);
  if (held) c.act(dir);
  resume(run);
  RunResult r = finish(run);
  ASSERT_TRUE(held) << "the run never flushed its copy";

  const int status = exchanges ? c.status : 0;
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, status == 0 ? "" : kAccess);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : exchanges ? c.after : c.after_in_place) {
    names.push_back(name);
    EXPECT_EQ(read_file(dir / name), bytes) << name;
  }
  EXPECT_EQ(dir.names(), names);
  if (c.status == 0) {
    EXPECT_EQ(inode_of(dir / "F.pat"), inode_of(dir / "H.pat"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchHeld,
                         ::testing::Combine(::testing::ValuesIn(kMeanwhile), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_exchanged" : "_exchange_refused");
                         });

/// A font of another program's, renamed onto the name at the moment the
/// run enters a call.
const std::vector<std::uint8_t> kLater = narrowed(wide_pattern(20000));

struct UndoMeanwhile {
  const char* name;
  /// What another program does in `dir` as the run enters the exchange,
  /// and as it enters the exchange that undoes it.
  void (*at_exchange)(const TempDir& dir);
  void (*at_undo)(const TempDir& dir);
  /// The names afterwards, sorted, and what each holds; an empty name
  /// stands for the one another program's file is set aside under.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> after;
};

void PrintTo(const UndoMeanwhile& c, std::ostream* os) { *os << c.name; }

void rename_other_onto_the_name(const TempDir& dir) {
  write_file(dir / "O.tmp", kOther);
  ASSERT_EQ(std::rename((dir / "O.tmp").c_str(), (dir / "F.pat").c_str()), 0);
}
void rename_later_onto_the_name(const TempDir& dir) {
  write_file(dir / "L.tmp", kLater);
  ASSERT_EQ(std::rename((dir / "L.tmp").c_str(), (dir / "F.pat").c_str()), 0);
}
void link_the_font(const TempDir& dir) {
  ASSERT_EQ(link((dir / "F.pat").c_str(), (dir / "H.pat").c_str()), 0);
}
void nothing(const TempDir&) {}

const UndoMeanwhile kUndoMeanwhile[] = {
    {"another_font_renamed_onto_the_name", rename_other_onto_the_name, nothing,
     {{"F.pat", kOther}}},
    // The second file replaced the copy under the name before the undoing:
    // it is what the name holds in the end, and the first is set aside.
    {"another_font_renamed_onto_the_name_twice", rename_other_onto_the_name,
     rename_later_onto_the_name, {{"", kOther}, {"F.pat", kLater}}},
    {"font_linked_then_another_font_renamed_onto_the_name", link_the_font,
     rename_later_onto_the_name, {{"F.pat", kLater}, {"H.pat", kOld}}},
};

class SwitchUndone : public ::testing::TestWithParam<UndoMeanwhile> {};

// The run is held as it enters the exchange and as it enters the exchange
// back, exactly there, by a trace of its calls: every file keeps a name,
// none of another program's under the copy's (which the cleanup line
// deletes), and the run gets the access message.
TEST_P(SwitchUndone, EveryFileKeepsANameAndNoneOfAnotherProgramsIsLeftAsTheCopy) {
  if (emulated()) GTEST_SKIP() << "the trace would hold the emulator's calls, not hanpat's";
  const UndoMeanwhile& c = GetParam();
  TempDir dir;
  write_file(dir / "F.pat", kOld);
  RunResult r = run_held(HANPAT_BINARY, {"F"}, {.cwd = dir.path()}, [&](const CallStop& stop) {
    // The first renameat2 moves the copy aside; the exchange is the second.
    if (stop.entry && stop.number == SYS_renameat2 && stop.nth == 2) c.at_exchange(dir);
    if (stop.entry && stop.number == SYS_renameat2 && stop.nth == 3) c.at_undo(dir);
    return AfterStop::go_on;
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kAccess);
  const std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), c.after.size());
  for (const auto& [name, bytes] : c.after) {
    std::string found = name;
    if (name.empty()) {
      const auto aside = std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n.rfind(".F.pat.hanpat-other-", 0) == 0;
      });
      ASSERT_NE(aside, names.end()) << "nothing set aside";
      found = *aside;
    }
    EXPECT_EQ(read_file(dir / found), bytes) << found;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchUndone, ::testing::ValuesIn(kUndoMeanwhile),
                         [](const auto& info) { return std::string(info.param.name); });

/// Whether `name` is one that the README's cleanup line deletes:
/// `.*.hanpat-` and a hex digit.
bool cleaned_up(const std::string& name) {
  const std::size_t at = name.rfind(".hanpat-");
  return name[0] == '.' && at != std::string::npos && at + 8 < name.size() &&
         std::isxdigit(static_cast<unsigned char>(name[at + 8])) != 0;
}

// Killed right after the exchange, or right after its undoing, while
// another program renames its fonts onto the name: the other program's
// fonts are never under a name that the cleanup line deletes.
TEST(SwitchKilled, AnotherProgramsFontIsNeverLeftWhereTheCleanupLineDeletes) {
  if (emulated()) GTEST_SKIP() << "the trace would hold the emulator's calls, not hanpat's";
  struct Case {
    const char* name;
    int killed_after;  // which renameat2's exit: the first moves the copy aside
    std::vector<std::uint8_t> under_the_name;
  };
  const Case cases[] = {{"after the exchange", 2, kNew}, {"after its undoing", 3, kOther}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "F.pat", kOld);
    RunResult r = run_held(HANPAT_BINARY, {"F"}, {.cwd = dir.path()}, [&](const CallStop& stop) {
      if (stop.number != SYS_renameat2) return AfterStop::go_on;
      if (stop.entry && stop.nth == 2) rename_other_onto_the_name(dir);
      if (stop.entry && stop.nth == 3) rename_later_onto_the_name(dir);
      return !stop.entry && stop.nth == c.killed_after ? AfterStop::kill : AfterStop::go_on;
    });
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(read_file(dir / "F.pat"), c.under_the_name);
    std::vector<std::vector<std::uint8_t>> others;
    for (const std::string& name : dir.names()) {
      if (name == "F.pat") continue;
      const std::vector<std::uint8_t> bytes = read_file(dir / name);
      if (bytes == kOther || bytes == kLater) {
        EXPECT_FALSE(cleaned_up(name)) << name;
        others.push_back(bytes);
      }
    }
    // Every font of the other program's is somewhere: one renamed onto the
    // name at each switching renameat2 before the kill.
    EXPECT_EQ(others.size() + (c.under_the_name == kOther ? 1u : 0u), c.killed_after - 1u);
  }
}

// With nothing held, another program renames its font onto the name at a
// random moment of the run: before the load, during the save or after it.
// Its font survives byte for byte every time, and each run ends converted
// or with access denied, leaving nothing beside.
TEST(SwitchFree, AFontRenamedOntoTheNameAtAnyMomentSurvives) {
  TempDir dir;
  // How long one run takes here, so that the moments spread over all of it.
  write_file(dir / "F.pat", kOld);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(HANPAT_BINARY, {"F"}, {.cwd = dir.path()}).status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      (std::chrono::steady_clock::now() - start) * 3 / 2);

  // A new sequence of moments each run; the seed, in the trace, repeats one.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, span.count());
  int denied = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_file(dir / "F.pat", kOld);
    write_file(dir / "O.tmp", kOther);
    const auto wait = std::chrono::microseconds(moment(random));
    Running run = start_program(HANPAT_BINARY, {"F"}, {.cwd = dir.path()});
    std::this_thread::sleep_for(wait);
    ASSERT_EQ(std::rename((dir / "O.tmp").c_str(), (dir / "F.pat").c_str()), 0);
    RunResult r = finish(run);
    EXPECT_TRUE(r.status == 0 || (r.status == 1 && r.err == kAccess)) << r.status << ": " << r.err;
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
    }
    denied += r.status == 1;
    ASSERT_EQ(read_file(dir / "F.pat"), kOther);
    ASSERT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
  }
  // Some moments fall inside the save (about one in nine on a quiet
  // machine), how many depends on the machine's load; the moments inside
  // it are held exactly by SwitchHeld and SwitchUndone, so the count is
  // recorded, not required.
  RecordProperty("denied", denied);
}

}  // namespace
}  // namespace hanpat::testing
