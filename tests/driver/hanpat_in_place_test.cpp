// The built command where a plain open, write and flush would convert the
// file: with few handles left, with another process holding a lease on the
// font, and through symbolic links that realpath cannot follow.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/needs.h"
#include "support/pattern_oracle.h"
#include "support/process.h"

namespace hanpat::testing {
namespace {

const std::vector<std::uint8_t> kOld = wide_pattern(40000);
const std::vector<std::uint8_t> kNew = narrowed(kOld);

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(FewHandles, AOneLinkFileIsConvertedInPlace) {
  // Three streams, the loaded file, its folder and the file written: no
  // handle is left for a copy.
  TempDir dir;
  write_file(dir / "F.pat", kOld);
  const ino_t inode = inode_of(dir / "F.pat");
  RunResult r = run_program(HANPAT_BINARY, {"F"},
                            {.cwd = dir.path(), .prefix = {"sh", "-c", "ulimit -n 6 && exec \"$0\" \"$@\""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "F.pat"), kNew);
  EXPECT_EQ(inode_of(dir / "F.pat"), inode);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
}

/// Another process that holds a lease on a file, as a file server does, and
/// lets go when the kernel asks it to (SIGIO), as a lease holder must.
class LeaseHolder {
 public:
  /// A read lease (F_RDLCK) refuses opens for writing until it is broken; a
  /// write lease (F_WRLCK) refuses opens for reading too.
  LeaseHolder(const std::string& path, int type) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      (void)signal(SIGIO, [](int) {
        fcntl(3, F_SETLEASE, F_UNLCK);
        _exit(0);
      });
      // The lease's handle as descriptor 3, which the handler knows.
      const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
      const bool held = fd >= 0 && dup2(fd, 3) == 3 && fcntl(3, F_SETLEASE, type) == 0;
      const char answer = held ? '1' : '0';
      (void)!write(ready[1], &answer, 1);
      if (!held) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = '0';
    held_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
  }
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool held() const { return held_; }
  /// Whether the holder let go and ended, as asked.
  bool let_go() {
    int status = 0;
    const bool ended = pid_ > 0 && waitpid(pid_, &status, 0) == pid_;
    if (ended) pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The open that meets the lease asks its holder to let go and is tried
// again until it has: the save's open for writing meets a read lease, the
// load's open meets a write lease.
TEST(LeaseHolderAsRoot, LetsGoAndTheFileIsConverted) {
  // A lease on a file of another user's needs CAP_LEASE.
  if (std::string why = missing_root("take a lease as the test's holder"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const int type : {F_RDLCK, F_WRLCK}) {
    SCOPED_TRACE(type == F_RDLCK ? "read lease" : "write lease");
    TempDir dir;
    write_file(dir / "F.pat", kOld);
    LeaseHolder holder(dir / "F.pat", type);
    ASSERT_TRUE(holder.held());
    const auto start = std::chrono::steady_clock::now();
    RunResult r = run_program(HANPAT_BINARY, {"F"}, {.cwd = dir.path()});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "F.pat"), kNew);
    EXPECT_TRUE(holder.let_go());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"F.pat"});
  }
}

// Links followed one by one from the folder that holds each: a chain of
// two relative targets and an absolute one, each in a folder whose path is
// longer than any name the kernel takes whole.
TEST(SymbolicLinks, AreFollowedFromTheFolderThatHoldsEach) {
  TempDir dir;
  // Folders of 250 bytes each until the path is over 4,096 bytes, made and
  // reached by one short step after another, as a shell's cd -P does (a logical cd would join them into one path).
  std::string make;
  std::string steps;
  const std::string folder(250, 'd');
  for (std::size_t length = dir.path().size(); length <= 4096; length += 1 + folder.size()) {
    make.append(" && mkdir ").append(folder).append(" && cd -P ").append(folder);
    steps.append(" && cd -P ").append(folder);
  }
  ASSERT_EQ(run_program("sh", {"-c", "cd \"$0\"" + make, dir.path()}).status, 0);
  /// Runs `command` in sh inside the deep folder, "$1" onwards being `args`.
  const auto in_deep = [&](const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "cd \"$0\"" + steps + " && " + command, dir.path()});
    return run_program("sh", args);
  };
  write_file(dir / "source.pat", kOld);
  write_file(dir / "A.pat", kOld);
  ASSERT_EQ(in_deep("mkdir sub real && cp \"$1\" real/T.pat && ln -s sub/L2.pat L1.pat && "
                    "ln -s ../real/T.pat sub/L2.pat && ln -s \"$2\" Abs.pat",
                    {dir / "source.pat", dir / "A.pat"})
                .status,
            0);

  RunResult chain = in_deep("exec \"$@\" L1", built_command(HANPAT_BINARY));
  EXPECT_EQ(chain.status, 0);
  EXPECT_EQ(chain.err, "");
  EXPECT_EQ(in_deep("cat real/T.pat", {}).out, std::string(kNew.begin(), kNew.end()));
  EXPECT_EQ(in_deep("ls -A . sub real", {}).out,
            ".:\nAbs.pat\nL1.pat\nreal\nsub\n\nreal:\nT.pat\n\nsub:\nL2.pat\n");

  RunResult absolute = in_deep("exec \"$@\" Abs", built_command(HANPAT_BINARY));
  EXPECT_EQ(absolute.status, 0);
  EXPECT_EQ(absolute.err, "");
  EXPECT_EQ(read_file(dir / "A.pat"), kNew);
}

// A name that the kernel takes whole (a folder of over 4,000 bytes and a
// link in it) whose link has a relative target that, joined to the link's
// folder, would be longer than any name the kernel takes: the link is
// followed from its folder's handle, and the font converted.
TEST(SymbolicLinks, ATargetTooLongToJoinToItsFolderIsFollowed) {
  TempDir dir;
  std::string make;
  std::string steps;
  std::string deep = dir.path();
  const std::string folder(250, 'd');
  while (deep.size() + 1 + folder.size() < 4040) {
    make.append(" && mkdir ").append(folder).append(" && cd -P ").append(folder);
    steps.append(" && cd -P ").append(folder);
    deep.append("/").append(folder);
  }
  // 304 bytes: two folders below the link's and the font's leaf.
  const std::string target = std::string(250, 'e') + "/" + std::string(47, 'f') + "/T.pat";
  ASSERT_EQ(target.size(), 304u);
  ASSERT_GT(deep.size() + 1 + target.size(), 4096u);
  ASSERT_LT(deep.size() + 1 + std::string("L.pat").size(), 4096u);
  write_file(dir / "source.pat", kOld);
  const std::string in_deep = "cd \"$0\"" + make + " && mkdir -p \"$(dirname \"$1\")\" && " +
                              "cp \"$2\" \"$1\" && ln -s \"$1\" L.pat";
  ASSERT_EQ(run_program("sh", {"-c", in_deep, dir.path(), target, dir / "source.pat"}).status, 0);

  RunResult r = run_program(HANPAT_BINARY, {deep + "/L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  RunResult font = run_program("sh", {"-c", "cd \"$0\"" + steps + " && cat \"$1\" && ls -A \"$(dirname \"$1\")\"",
                                      dir.path(), target});
  ASSERT_EQ(font.status, 0) << font.err;
  EXPECT_EQ(font.out, std::string(kNew.begin(), kNew.end()) + "T.pat\n");
}

}  // namespace
}  // namespace hanpat::testing
