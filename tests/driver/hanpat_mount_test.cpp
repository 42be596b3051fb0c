// The save of the built command on file systems mounted for the test, as
// root: a nearly full disk, no inode left, a bind-mounted file, folders
// whose entries may not be renamed, and the access lists, extended
// attributes and inode flags a file carries. Each mount is removed whatever
// the test's outcome; without root, or without a tool, the tests skip and
// say why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_test.h"
#include "support/needs.h"
#include "support/process.h"

namespace hanpat::testing {
namespace {

/// A shell command's standard output; the test fails when it fails.
std::string shell(const std::string& command) {
  RunResult r = run_program("sh", {"-c", command});
  EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  return r.out;
}

/// A file system mounted at a new folder for one test, unmounted and its
/// image removed when the object goes.
class Mount {
 public:
  /// Mounts with `mount`'s arguments `options` at `at`, or at a new folder.
  explicit Mount(const std::vector<std::string>& options, const std::string& at = "")
      : at_(at.empty() ? folder_.path() : at) {
    std::vector<std::string> args = options;
    args.push_back(at_);
    RunResult r = run_program("mount", args);
    mounted_ = r.status == 0;
    error_ = r.err;
  }
  /// A tmpfs with `options` (size=..., nr_inodes=...).
  static std::vector<std::string> tmpfs(const std::string& options) {
    return {"-t", "tmpfs", "-o", options, "tmpfs"};
  }
  ~Mount() {
    if (mounted_) run_program("umount", {"-l", at_});
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::string operator/(const std::string& name) const { return at_ + "/" + name; }
  std::vector<std::string> names() const { return folder_.names(); }

 private:
  TempDir folder_;
  std::string at_;
  bool mounted_ = false;
  std::string error_;
};

/// An ext4 file system in an image file on a loop device.
class Ext4 {
 public:
  Ext4() {
    image_ = images_ / "ext4.img";
    made_ = run_program("sh", {"-c", "truncate -s 16M \"$0\" && mkfs.ext4 -q -F \"$0\"", image_})
                .status == 0;
    if (made_) mount_ = std::make_unique<Mount>(std::vector<std::string>{"-o", "loop", image_});
  }
  bool mounted() const { return mount_ != nullptr && mount_->mounted(); }
  const Mount& mount() const { return *mount_; }

 private:
  TempDir images_;
  std::string image_;
  bool made_ = false;
  std::unique_ptr<Mount> mount_;
};

/// The programs that the tests run, and the packages they come from.
struct Tool {
  const char* program;
  const char* package;
};

/// Skips the test without root or without one of `tools`, saying why.
#define REQUIRE_ROOT_AND(...)                                                          \
  do {                                                                                 \
    if (std::string why = missing_root("mount file systems"); !why.empty()) {          \
      GTEST_SKIP() << why;                                                             \
    }                                                                                  \
    for (const Tool& tool : std::initializer_list<Tool>{__VA_ARGS__}) {                \
      if (std::string why = missing_program(tool.program, tool.package); !why.empty()) { \
        GTEST_SKIP() << why;                                                           \
      }                                                                                \
    }                                                                                  \
  } while (false)

constexpr Tool kMount{"mount", "mount"};
constexpr Tool kMkfs{"mkfs.ext4", "e2fsprogs"};
constexpr Tool kChattr{"chattr", "e2fsprogs"};
constexpr Tool kLsattr{"lsattr", "e2fsprogs"};
constexpr Tool kSetfacl{"setfacl", "acl"};
constexpr Tool kGetfacl{"getfacl", "acl"};
constexpr Tool kSetfattr{"setfattr", "attr"};
constexpr Tool kGetfattr{"getfattr", "attr"};

struct Font {
  std::vector<std::uint8_t> old_bytes = wide_pattern(40000);
  std::vector<std::uint8_t> new_bytes = narrowed(old_bytes);
};

TEST(SaveOnMountsAsRoot, NearlyFullDiskIsConvertedInPlace) {
  REQUIRE_ROOT_AND(kMount);
  struct Case {
    const char* name;
    const char* options;  // the complete copy has no room or no inode
  };
  for (const Case& c : {Case{"64 KiB", "size=64k"}, Case{"no inode left", "size=1m,nr_inodes=2"}}) {
    SCOPED_TRACE(c.name);
    Mount disk(Mount::tmpfs(c.options));
    ASSERT_TRUE(disk.mounted()) << disk.error();
    Font font;
    write_file(disk / "F.pat", font.old_bytes);
    ASSERT_EQ(read_file(disk / "F.pat"), font.old_bytes);
    RunResult r = run_program(HANPAT_BINARY, {disk / "F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(disk / "F.pat"), font.new_bytes);
    EXPECT_EQ(disk.names(), std::vector<std::string>{"F.pat"});
  }
}

TEST(SaveOnMountsAsRoot, BindMountedFileIsConvertedInPlace) {
  REQUIRE_ROOT_AND(kMount);
  TempDir dir;
  Font font;
  write_file(dir / "source.pat", font.old_bytes);
  write_file(dir / "F.pat", {});
  {
    // The file's name is a mount point, which no rename may replace.
    Mount bound({"--bind", dir / "source.pat"}, dir / "F.pat");
    ASSERT_TRUE(bound.mounted()) << bound.error();
    RunResult r = run_program(HANPAT_BINARY, {dir / "F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "F.pat"), font.new_bytes);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"F.pat", "source.pat"}));
  }
  EXPECT_EQ(read_file(dir / "source.pat"), font.new_bytes);
}

TEST(SaveOnMountsAsRoot, FolderWhoseEntriesMayNotBeRenamedIsConvertedInPlace) {
  REQUIRE_ROOT_AND(kMount, kMkfs, kChattr);
  for (const char* flag : {"+a", "+i"}) {
    SCOPED_TRACE(flag);
    Ext4 disk;
    ASSERT_TRUE(disk.mounted());
    const std::string folder = disk.mount() / "fonts";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Font font;
    write_file(folder + "/F.pat", font.old_bytes);
    shell(std::string("chattr ") + flag + " '" + folder + "'");
    RunResult r = run_program(HANPAT_BINARY, {folder + "/F"});
    const std::string listing = shell("ls -A '" + folder + "'");
    shell(std::string("chattr -a -i '") + folder + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(folder + "/F.pat"), font.new_bytes);
    EXPECT_EQ(listing, "F.pat\n");
  }
}

/// What getfacl, getfattr and lsattr show of a file.
std::string what_users_see(const std::string& path) {
  return shell("cd \"$(dirname '" + path + "')\" && f=$(basename '" + path +
               "') && getfacl -p \"$f\" && getfattr -d -m - \"$f\" && lsattr \"$f\" && stat -c '%a %U %G' \"$f\"");
}

TEST(SaveOnMountsAsRoot, AccessListsAttributesAndFlagsAreKept) {
  REQUIRE_ROOT_AND(kMount, kMkfs, kChattr, kLsattr, kSetfacl, kGetfacl, kSetfattr, kGetfattr);
  struct Case {
    const char* name;
    const char* setup;  // run in the folder that holds F.pat
  };
  const Case cases[] = {
      {"named user in the access list",
       "chmod 640 F.pat && setfacl -m u:nobody:rw F.pat && setfattr -n user.origin -v PC-9801 F.pat"},
      {"inode flags", "chattr +d +A F.pat && setfattr -n user.empty F.pat"},
      // The folder's default list would give a new file a list of its own.
      {"no list of its own under a folder's default", "setfacl -d -m u:nobody:r . && chmod 604 F.pat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ext4 disk;
    ASSERT_TRUE(disk.mounted());
    Font font;
    const std::string file = disk.mount() / "F.pat";
    write_file(file, font.old_bytes);
    shell("cd '" + (disk.mount() / "") + "' && " + c.setup);
    const std::string before = what_users_see(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    RunResult r = run_program(HANPAT_BINARY, {disk.mount() / "F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(file), font.new_bytes);
    EXPECT_EQ(what_users_see(file), before);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, st.st_ino) << "kept by a copy that replaced the file";
    EXPECT_EQ(disk.mount().names(), (std::vector<std::string>{"F.pat", "lost+found"}));
  }
}

}  // namespace
}  // namespace hanpat::testing
