// The save of the built command on file systems mounted for the test, as
// root: a nearly full disk, no inode left, a bind-mounted file, folders
// whose entries may not be renamed, and what a file carries on ext4, btrfs
// and xfs (access lists, extended attributes, inode flags, a project, hints)
// or for the program it is (set-ID bits, a capability), with root's
// conversion and a user's. Each mount is removed whatever the test's
// outcome; without root, or without a tool, the tests skip and say why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_test.h"
#include "support/mount.h"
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

/// A kind of file system that a test makes in an image file.
struct FileSystem {
  const char* size;  ///< the image's length, as truncate takes it
  const char* mkfs;  ///< the command that makes it in the image, named "$0"
  Tool tool;         ///< the program that the command runs
  const char* type = nullptr;  ///< mount's -t, for a type it does not find itself
};

constexpr FileSystem kExt4{"16M", "mkfs.ext4 -q -F", {"mkfs.ext4", "e2fsprogs"}};
// Data and metadata in the same chunks: 16 MiB, the smallest that mkfs.btrfs
// makes, against 109 MiB with them apart.
constexpr FileSystem kBtrfs{"16M", "mkfs.btrfs -q --mixed", {"mkfs.btrfs", "btrfs-progs"}};
// The smallest that mkfs.xfs makes.
constexpr FileSystem kXfs{"300M", "mkfs.xfs -q", {"mkfs.xfs", "xfsprogs"}};
// Through FUSE: this kernel has no exFAT of its own.
constexpr FileSystem kExfat{"16M", "mkfs.exfat", {"mkfs.exfat", "exfatprogs"}, "exfat-fuse"};

/// A file system of one kind in a sparse image file on a loop device,
/// unmounted and its image removed when the object goes.
class Image {
 public:
  explicit Image(const FileSystem& kind) {
    image_ = images_ / "image";
    RunResult made = run_program(
        "sh", {"-c", std::string("truncate -s ") + kind.size + " \"$0\" && " + kind.mkfs + " \"$0\"", image_});
    error_ = made.err;
    options_ = {"-o", "loop", image_};
    if (kind.type != nullptr) options_.insert(options_.begin(), {"-t", kind.type});
    if (made.status == 0) mount_ = std::make_unique<Mount>(options_);
  }
  /// Unmounts the image and mounts it again at a new folder: what is read
  /// then comes from the disk, not from what the kernel kept of it.
  void remount() {
    mount_.reset();
    mount_ = std::make_unique<Mount>(options_);
  }
  bool mounted() const { return mount_ != nullptr && mount_->mounted(); }
  /// Why the file system could not be made or mounted.
  const std::string& error() const { return mount_ != nullptr ? mount_->error() : error_; }
  const Mount& mount() const { return *mount_; }

 private:
  TempDir images_;
  std::string image_;
  std::vector<std::string> options_;
  std::string error_;
  std::unique_ptr<Mount> mount_;
};

/// Skips the test without root or without one of the tools, saying why.
#define REQUIRE_ROOT_AND(...) REQUIRE_ROOT_TO("mount file systems", __VA_ARGS__)

constexpr Tool kMount{"mount", "mount"};
constexpr Tool kChattr{"chattr", "e2fsprogs"};
constexpr Tool kLsattr{"lsattr", "e2fsprogs"};
constexpr Tool kSetfacl{"setfacl", "acl"};
constexpr Tool kGetfacl{"getfacl", "acl"};
constexpr Tool kSetfattr{"setfattr", "attr"};
constexpr Tool kGetfattr{"getfattr", "attr"};
constexpr Tool kXfsIo{"xfs_io", "xfsprogs"};
constexpr Tool kSetcap{"setcap", "libcap2-bin"};
constexpr Tool kGetcap{"getcap", "libcap2-bin"};
constexpr Tool kSetpriv{"setpriv", "util-linux"};
constexpr Tool kStrace{"strace", "strace"};
constexpr Tool kExfatFuse{"mount.exfat-fuse", "exfat-fuse"};
constexpr Tool kFuse2fs{"fuse2fs", "fuse2fs"};
constexpr Tool kBindfs{"bindfs", "bindfs"};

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
  REQUIRE_ROOT_AND(kMount, kExt4.tool, kChattr);
  for (const char* flag : {"+a", "+i"}) {
    SCOPED_TRACE(flag);
    Image disk(kExt4);
    ASSERT_TRUE(disk.mounted()) << disk.error();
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

/// What getfacl, getfattr, lsattr (with the project) and stat show of a
/// file, and then what `also` shows: a command run in the file's folder,
/// which finds the file's name in $f.
std::string what_users_see(const std::string& path, const std::string& also = "") {
  return shell("cd \"$(dirname '" + path + "')\" && f=$(basename '" + path +
               "') && getfacl -p \"$f\" && getfattr -d -m - \"$f\" && lsattr -p \"$f\" && "
               "stat -c '%a %U %G' \"$f\"" + (also.empty() ? "" : " && " + also));
}

/// The names in a folder, sorted, as `ls -A` gives them.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  const std::string listing = shell("ls -A '" + folder + "'");
  for (std::size_t start = 0, end; start < listing.size(); start = end + 1) {
    end = listing.find('\n', start);
    names.push_back(listing.substr(start, end - start));
  }
  return names;
}

/// Runs `command` in `folder`, unless it is empty.
void run_in(const std::string& folder, const std::string& command) {
  if (!command.empty()) shell("cd '" + folder + "' && " + command);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

/// The two paths of a save, told apart by the file's inode.
enum class Path { replaced, in_place };

/// The bytes that the calls in strace's `log` wrote: the sum of what each
/// gave back.
std::size_t bytes_written(const std::string& log) {
  std::size_t sum = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t result = line.rfind(") = ");
    if (result != std::string::npos) sum += std::stoul(line.substr(result + 4));
  }
  return sum;
}

/// Runs hanpat on `folder`/F.pat under strace, as `options` say, and
/// checks what every save of it gives: status 0, no message, the new bytes,
/// the `names` in the folder and no other, and `path` taken, decided before
/// a copy took any bytes: a replaced file is another inode, whose bytes
/// were written once; a file written in place keeps its inode, and only
/// the new content, shorter than the file, was written.
void convert(const std::string& folder, const Font& font, Path path,
             const std::vector<std::string>& names, RunOptions options = {}) {
  const std::string file = folder + "/F.pat";
  const ino_t inode = inode_of(file);
  const TempDir trace;
  options.prefix = {"strace", "-f", "-qq", "-e", "trace=write,pwrite64", "-o", trace / "writes"};
  RunResult r = run_program(HANPAT_BINARY, {folder + "/F"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(file), font.new_bytes);
  const std::size_t written = bytes_written(read_text(trace / "writes"));
  if (path == Path::replaced) {
    EXPECT_NE(inode_of(file), inode) << "kept by a copy that replaced the file";
    EXPECT_EQ(written, font.old_bytes.size());
  } else {
    EXPECT_EQ(inode_of(file), inode) << "kept by a write in place";
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, font.old_bytes.size());
  }
  EXPECT_EQ(names_in(folder), names);
}

/// A file on a file system made for it, and what it is given to carry.
struct Carried {
  const char* name;
  const char* empty;  // run in the file's folder while F.pat is there and empty
  const char* setup;  // run there once F.pat holds the old bytes
  const char* shown;  // found in what users see of it then: what the two gave
  Path path;
};

/// Makes `kind` in an image and F.pat in a folder of it as `c` says, and
/// checks that hanpat converts it on the case's path, keeping what users
/// see of it (`also` as what_users_see takes it). `shown` is an ECMAScript
/// expression; lsattr's letters stand between a space and " F.pat".
void expect_carried(const FileSystem& kind, const Carried& c, const std::string& also = "") {
  SCOPED_TRACE(c.name);
  Image disk(kind);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const std::string folder = disk.mount() / "fonts";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string file = folder + "/F.pat";
  write_file(file, {});
  run_in(folder, c.empty);
  Font font;
  write_file(file, font.old_bytes);
  ASSERT_EQ(read_file(file), font.old_bytes);
  run_in(folder, c.setup);
  const std::string before = what_users_see(file, also);
  EXPECT_TRUE(std::regex_search(before, std::regex(c.shown))) << before;
  convert(folder, font, c.path, {"F.pat"});
  EXPECT_EQ(what_users_see(file, also), before);
}

TEST(SaveOnMountsAsRoot, AccessListsAttributesAndFlagsAreKept) {
  REQUIRE_ROOT_AND(kMount, kExt4.tool, kChattr, kLsattr, kSetfacl, kGetfacl, kSetfattr, kGetfattr,
                   kStrace);
  const Carried cases[] = {
      {"named user in the access list", "",
       "chmod 640 F.pat && setfacl -m u:nobody:rw F.pat && setfattr -n user.origin -v PC-9801 F.pat",
       "user:nobody:rw-[\\s\\S]*user.origin=\"PC-9801\"", Path::replaced},
      {"inode flags", "", "chattr +d +A F.pat && setfattr -n user.empty F.pat",
       " [-a-zA-Z]*dA[-a-zA-Z]* F\\.pat", Path::replaced},
      // The folder's default list would give a new file a list of its own.
      {"no list of its own under a folder's default", "",
       "setfacl -d -m u:nobody:r . && chmod 604 F.pat", "\n604 root root", Path::replaced},
  };
  for (const Carried& c : cases) expect_carried(kExt4, c);
}

TEST(SaveOnMountsAsRoot, BtrfsFlagsAreKept) {
  REQUIRE_ROOT_AND(kMount, kBtrfs.tool, kChattr, kLsattr, kGetfacl, kGetfattr, kStrace);
  // btrfs takes no copy-on-write only while a file is empty: on a file with
  // data it reports success and sets nothing.
  const char* const kNoCow = " [-a-zA-Z]*C[-a-zA-Z]* F\\.pat";
  const Carried cases[] = {
      {"no copy-on-write", "chattr +C F.pat", "", kNoCow, Path::replaced},
      {"no compression", "", "chattr +m F.pat", " [-a-zA-Z]*m F\\.pat", Path::replaced},
      // The copy has the folder's compression, which btrfs refuses beside
      // no copy-on-write.
      {"no copy-on-write in a folder whose new files are compressed",
       "chattr +C F.pat && chattr +c .", "", kNoCow, Path::replaced},
      {"compression in a folder whose new files have no copy-on-write",
       "chattr +c F.pat && chattr +C .", "", "btrfs.compression=\"zlib\"", Path::replaced},
  };
  for (const Carried& c : cases) expect_carried(kBtrfs, c);
}

TEST(SaveOnMountsAsRoot, XfsProjectAndHintsAreKept) {
  REQUIRE_ROOT_AND(kMount, kXfs.tool, kXfsIo, kLsattr, kGetfacl, kGetfattr, kStrace);
  const Carried cases[] = {
      {"project", "", "xfs_io -c 'chproj 42' F.pat", "projid = 42", Path::replaced},
      // xfs takes an extent-size hint only while the file has no blocks.
      {"extent-size hint", "xfs_io -c 'extsize 1m' F.pat", "", "extsize = 1048576", Path::replaced},
      {"copy-on-write extent-size hint", "", "xfs_io -c 'cowextsize 1m' F.pat",
       "cowextsize = 1048576", Path::replaced},
      // The copy has the hint that the folder gives its new files.
      {"no hint in a folder with a hint for new files", "", "xfs_io -c 'extsize 1m' .",
       "\\.extsize = 0", Path::replaced},
      // xfs renames no file into a folder whose new files take another
      // project: the copy, given the file's, could not take its place,
      // which the copy shows as it takes the folder's.
      {"another project than its folder's", "", "xfs_io -c 'chproj 42' -c 'chattr +P' .",
       "projid = 0", Path::in_place},
  };
  const std::string fields =
      "xfs_io -r -c stat \"$f\" | grep -E '^fsxattr\\.(xflags|extsize|cowextsize|projid) '";
  for (const Carried& c : cases) expect_carried(kXfs, c, fields);
}

/// The user whom hanpat runs as with RunOptions::unprivileged.
constexpr uid_t kUser = 65534;

/// A folder `leaf` in `dir`, the user's, holding F.pat with `font`'s old
/// bytes, owned by `owner` and its group; then `setup` run in it as root.
/// Gives the folder.
std::string lay_out(const TempDir& dir, const std::string& leaf, const Font& font, uid_t owner,
                    const std::string& setup) {
  std::string folder = dir / leaf;
  EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(chown(folder.c_str(), kUser, kUser), 0);
  write_file(folder + "/F.pat", font.old_bytes);
  // Before the setup, as a change of owner clears set-ID bits and a
  // capability.
  EXPECT_EQ(chown((folder + "/F.pat").c_str(), owner, owner), 0);
  run_in(folder, setup);
  return folder;
}

constexpr const char kShowCapability[] = "getcap \"$f\"";

TEST(SaveOfAProgramAsRoot, SetIdBitsAndCapabilityAreKeptOnBothPaths) {
  REQUIRE_ROOT_TO("run as another user and set a capability", kSetpriv, kSetcap, kGetcap, kLsattr,
                  kGetfacl, kGetfattr, kStrace);
  struct Case {
    const char* name;
    const char* setup;  // run as root in the folder that holds F.pat
    bool by_user;       // converted by the user who owns the file and its folder, else by root
  };
  const Case cases[] = {
      {"set-user-ID bit of a user's own file", "chmod 4755 F.pat", true},
      {"set-group-ID bit of a user's own file", "chmod 2775 F.pat", true},
      {"capability, converted by root", "setcap cap_net_raw+ep F.pat", false},
  };
  for (const Case& c : cases) {
    // One name: replaced by a copy; two: written in place.
    for (const Path path : {Path::replaced, Path::in_place}) {
      SCOPED_TRACE(std::string(c.name) + (path == Path::replaced ? ", one name" : ", two names"));
      TempDir dir;
      Font font;
      const std::string folder = lay_out(dir, "fonts", font, c.by_user ? kUser : 0, c.setup);
      std::vector<std::string> names = {"F.pat"};
      if (path == Path::in_place) {
        names.push_back("F2.pat");
        ASSERT_EQ(link((folder + "/F.pat").c_str(), (folder + "/F2.pat").c_str()), 0);
      }
      const std::string before = what_users_see(folder + "/F.pat", kShowCapability);
      convert(folder, font, path, names, {.unprivileged = c.by_user});
      EXPECT_EQ(what_users_see(folder + "/F.pat", kShowCapability), before);
    }
  }
}

TEST(SaveOfAProgramAsRoot, WriterWhoMayNotGiveThemBackConvertsAsAPlainWriteWould) {
  REQUIRE_ROOT_TO("run as another user and set a capability", kSetpriv, kSetcap, kGetcap, kLsattr,
                  kGetfacl, kGetfattr, kStrace);
  struct Case {
    const char* name;
    const char* setup;  // run as root in the folder that holds F.pat
    uid_t owner;        // of F.pat, which the user may write
  };
  const Case cases[] = {
      {"set-ID bits of root's file", "chmod 6777 F.pat", 0},
      {"capability of root's file", "chmod 666 F.pat && setcap cap_net_raw+ep F.pat", 0},
      // The copy could not be given it: the empty copy tells.
      {"capability of the user's own file", "setcap cap_net_raw+ep F.pat", kUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Font font;
    const std::string folder = lay_out(dir, "fonts", font, c.owner, c.setup);
    // The same file, for a plain write of one byte as the same user.
    const std::string twin = lay_out(dir, "twin", font, c.owner, c.setup);
    const std::string before = what_users_see(folder + "/F.pat", kShowCapability);
    RunResult plain = run_program("/bin/sh", {"-c", "printf x | dd of=F.pat conv=notrunc status=none"},
                                  {.cwd = twin, .unprivileged = true});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string written = what_users_see(twin + "/F.pat", kShowCapability);
    ASSERT_NE(written, before) << "a plain write takes nothing here";
    convert(folder, font, Path::in_place, {"F.pat"}, {.unprivileged = true});
    EXPECT_EQ(what_users_see(folder + "/F.pat", kShowCapability), written);
  }
}

// FUSE exFAT checks every name, folds case and cannot exchange: the
// copy's name keeps whole characters, and the font keeps the spelling its
// folder lists. exfat-fuse gives each spelling a file of its own, with an
// identity and cached pages of its own, so a name typed in another case
// cannot be told to be the listed one and is written in place; the bytes
// are read back from the disk, as the listed spelling's cached pages are
// those the test wrote.
TEST(SaveOnMountsAsRoot, ExfatNamesKeepWholeCharactersAndTheirSpelling) {
  REQUIRE_ROOT_AND(kMount, kExfat.tool, kExfatFuse);
  std::string kanji;
  for (int i = 0; i < 67; ++i) kanji += "\xE5\xAD\x97";  // 字, 201 bytes in UTF-8
  struct Case {
    const char* name;
    std::string file;   // as the folder lists it
    std::string given;  // as the user types it
  };
  const Case cases[] = {
      {"67 kanji, a copy's name cut at 200 bytes inside one", kanji + ".pat", kanji},
      {"typed in another case", "C.pat", "c.PAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image disk(kExfat);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    Font font;
    write_file(disk.mount() / c.file, font.old_bytes);
    RunResult r = run_program(HANPAT_BINARY, {c.given}, {.cwd = disk.mount() / ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    disk.remount();
    ASSERT_TRUE(disk.mounted()) << disk.error();
    EXPECT_EQ(read_file(disk.mount() / c.file), font.new_bytes);
    EXPECT_EQ(disk.mount().names(), std::vector<std::string>{c.file});
  }
}

// Opened for writing, an overlay's lower file is copied up as a new file,
// with one name: the loaded file as it is now, which the save replaces,
// and the second name stays with the old bytes in the lower layer.
TEST(SaveOnMountsAsRoot, OverlayLowerFileWithTwoNamesIsCopiedUpAndConverted) {
  REQUIRE_ROOT_AND(kMount);
  TempDir layers;
  for (const char* folder : {"lower", "upper", "work", "merged"}) {
    ASSERT_EQ(mkdir((layers / folder).c_str(), 0755), 0);
  }
  Font font;
  write_file(layers / "lower/F.pat", font.old_bytes);
  ASSERT_EQ(link((layers / "lower/F.pat").c_str(), (layers / "lower/G.pat").c_str()), 0);
  Mount overlay({"-t", "overlay", "overlay", "-o",
                 "lowerdir=" + layers / "lower" + ",upperdir=" + layers / "upper" +
                     ",workdir=" + layers / "work"},
                layers / "merged");
  ASSERT_TRUE(overlay.mounted()) << overlay.error();
  RunResult r = run_program(HANPAT_BINARY, {layers / "merged/F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(layers / "merged/F.pat"), font.new_bytes);
  EXPECT_EQ(read_file(layers / "merged/G.pat"), font.old_bytes);
  EXPECT_EQ(names_in(layers / "merged"), (std::vector<std::string>{"F.pat", "G.pat"}));
}

// A folder that its user may add to but not read, and whose entries may
// not be renamed or removed: statx tells its flags without reading it, so
// the save writes in place and leaves no copy that could never go.
TEST(SaveOnMountsAsRoot, AppendOnlyFolderThatMayNotBeReadIsConvertedInPlace) {
  REQUIRE_ROOT_AND(kMount, kExt4.tool, kChattr, kSetpriv);
  Image disk(kExt4);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const std::string folder = disk.mount() / "locked";
  ASSERT_EQ(mkdir(folder.c_str(), 0733), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0733), 0);
  Font font;
  write_file(folder + "/F.pat", font.old_bytes);
  ASSERT_EQ(chown((folder + "/F.pat").c_str(), 65534, 65534), 0);
  shell("chattr +a '" + folder + "'");
  RunResult r = run_program(HANPAT_BINARY, {folder + "/F"}, {.unprivileged = true});
  const std::vector<std::string> names = names_in(folder);
  shell("chattr -a '" + folder + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(folder + "/F.pat"), font.new_bytes);
  EXPECT_EQ(names, std::vector<std::string>{"F.pat"});
}

/// A FUSE file system for one test: its mount's arguments before the
/// folder, and the spelling under which another program holds the font open.
struct FuseCase {
  const char* name;
  std::vector<std::string> (*mount)(const TempDir& scratch);
  const char* held_as;
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

const FuseCase kFuseCases[] = {
    // exFAT folds case: the other program has the font open as "f.pat".
    {"exfat_fuse",
     [](const TempDir& scratch) -> std::vector<std::string> {
       shell("truncate -s 16M '" + scratch / "image" + "' && mkfs.exfat '" + scratch / "image" + "'");
       return {"-t", "exfat-fuse", "-o", "loop", scratch / "image"};
     },
     "f.pat"},
    {"fuse2fs",
     [](const TempDir& scratch) -> std::vector<std::string> {
       shell("truncate -s 16M '" + scratch / "image" + "' && mkfs.ext4 -q -F '" + scratch / "image" + "'");
       return {"-t", "fuse.fuse2fs", scratch / "image"};
     },
     "F.pat"},
    // bindfs answers a file's identity from its name in the folder beneath.
    {"bindfs",
     [](const TempDir& scratch) -> std::vector<std::string> {
       shell("mkdir '" + scratch / "beneath" + "'");
       return {"-t", "fuse.bindfs", scratch / "beneath"};
     },
     "F.pat"},
};

class FuseSaveAsRoot : public ::testing::TestWithParam<FuseCase> {};

// FUSE cannot switch a copy in safely (no exchange, identity by path, a
// rename over an open file in two steps through a hidden name), so its
// type alone sends the save in place: the font keeps its file, no copy and
// no ".fuse_hidden" name is ever made, and the mount goes on working while
// another program holds the font open, under another spelling where names
// fold case.
TEST_P(FuseSaveAsRoot, AFontOnFuseIsConvertedInPlace) {
  const FuseCase& c = GetParam();
  REQUIRE_ROOT_AND(kMount, kStrace, kExfat.tool, kExfatFuse, kFuse2fs, kBindfs);
  TempDir scratch;
  Mount disk(c.mount(scratch));
  ASSERT_TRUE(disk.mounted()) << disk.error();
  Font font;
  write_file(disk / "F.pat", font.old_bytes);
  struct stat before {};
  ASSERT_EQ(stat((disk / "F.pat").c_str(), &before), 0);
  const std::vector<std::string> names = names_in(disk / "");
  const int held = open((disk / c.held_as).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  TempDir trace;
  RunResult r = run_program(HANPAT_BINARY, {"F"},
                            {.cwd = disk / "", .prefix = {"strace", "-qq", "-o", trace / "calls",
                                                          "-e", "trace=rename,renameat,renameat2"}});
  close(held);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // No rename of any kind: nothing was switched.
  EXPECT_EQ(read_text(trace / "calls"), "");
  struct stat after {};
  ASSERT_EQ(stat((disk / "F.pat").c_str(), &after), 0) << "the mount is gone";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(disk / "F.pat"), font.new_bytes);
  EXPECT_EQ(names_in(disk / ""), names);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FuseSaveAsRoot, ::testing::ValuesIn(kFuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hanpat::testing
