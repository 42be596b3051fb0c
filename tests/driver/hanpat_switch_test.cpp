// The switch of the built command's copy on real files, while another
// program changes the font's name: a font renamed onto the name survives
// byte for byte, a font moved away is not brought back, and a name the
// font gained stays with it. Held at the switch by strace, then at random
// moments with nothing held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
};

void PrintTo(const Meanwhile& c, std::ostream* os) { *os << c.name; }

const Meanwhile kMeanwhile[] = {
    {"another_font_renamed_onto_the_name",
     [](const TempDir& dir) {
       write_file(dir / "O.tmp", kOther);
       ASSERT_EQ(std::rename((dir / "O.tmp").c_str(), (dir / "F.pat").c_str()), 0);
     },
     1, {{"F.pat", kOther}}},
    {"font_moved_away",
     [](const TempDir& dir) {
       ASSERT_EQ(std::rename((dir / "F.pat").c_str(), (dir / "G.pat").c_str()), 0);
     },
     1, {{"G.pat", kOld}}},
    {"font_given_another_name",
     [](const TempDir& dir) {
       ASSERT_EQ(link((dir / "F.pat").c_str(), (dir / "H.pat").c_str()), 0);
     },
     0, {{"F.pat", kNew}, {"H.pat", kNew}}},
};

class SwitchHeld : public ::testing::TestWithParam<std::tuple<Meanwhile, bool>> {};

// The run is stopped once its copy is flushed, before it looks at the name
// and enters the switch (with the exchange, or with a file system that
// refuses it, where the name is looked at once more before a plain rename);
// the other program acts then, and the run goes on.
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

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.status == 0 ? "" : kAccess);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : c.after) {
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
                                  (std::get<1>(info.param) ? "_exchanged" : "_renamed");
                         });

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
  // Some moments fall inside the save (about one in nine here); all of them
  // outside it would prove nothing of the switch.
  RecordProperty("denied", denied);
  EXPECT_GT(denied, 0) << "no round renamed the font during a save";
}

}  // namespace
}  // namespace hanpat::testing
