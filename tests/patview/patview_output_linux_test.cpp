// The built patview's --png OUT on real files, a case for each thing that
// OUT may name: nothing yet, a file, a file with a second name, a symbolic
// link, a named pipe, a character device, a disk, a folder, the font itself,
// the standard output when it is a pipe, and a file on a full disk. Every
// picture written is decoded and is the one patview draws into a new file.
// Device nodes are made in the test's scratch folder, never in /dev; the
// cases that make them or mount a disk need root and skip without it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "patview/decoded_png.h"
#include "patview/sheet.h"
#include "support/mount.h"
#include "support/needs.h"
#include "support/pattern_oracle.h"
#include "support/process.h"

namespace hanpat::testing {
namespace {

/// What the name `path` itself is now, a symbolic link not followed.
struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

/// The message patview ends with when OUT is `out`.
std::string message(const std::string& out, const std::string& why) {
  return "patview: " + out + ": " + why + "\n";
}

const char* const kIsTheFont =
    "is the font being drawn; patview never writes over the file it reads";
const char* const kNoRoom = "no room left on the device";

/// Bytes that no picture starts with, for the file that OUT held before.
std::vector<std::uint8_t> old_bytes(std::size_t size) {
  return std::vector<std::uint8_t>(size, 0xEE);
}

/// The sample font in a scratch folder, and the picture that patview draws
/// of it into a new file elsewhere, checked against the cells its text form
/// draws: what every case that writes expects to find.
class PatviewOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_program(SAMPLE_MAKER, {font}).status, 0);
    const std::string drawn = pictures / "sample.png";
    RunResult made = run_program(PATVIEW_BINARY, {"--png", drawn, font});
    ASSERT_EQ(made.status, 0) << made.err;
    picture = read_file(drawn);
    const DecodedPng sheet = decode_png(picture);
    RunResult text = run_program(PATVIEW_BINARY, {font});
    ASSERT_EQ(text.status, 0) << text.err;
    ASSERT_EQ(compare_sheet(sheet, drawn_cells(text.out), patview::kSheetColumns,
                            patview::kDotPixels, patview::kRulePixels, patview::kRuleShade),
              "");
    font_bytes = read_file(font);
  }

  /// patview --png `out` on the sample font.
  RunResult draw(const std::string& out, const RunOptions& options = {}) {
    return run_program(PATVIEW_BINARY, {"--png", out, font}, options);
  }

  /// A run that wrote: status 0 and nothing said.
  static void expect_quiet_success(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }

  /// `bytes` are the picture, whole, and decode.
  void expect_the_picture(const std::vector<std::uint8_t>& bytes) const {
    EXPECT_EQ(bytes.size(), picture.size());
    EXPECT_TRUE(bytes == picture) << "not the picture";
    const DecodedPng decoded = decode_png(bytes);
    EXPECT_TRUE(decoded.ok) << decoded.error;
  }
  void expect_the_picture(const std::string& bytes) const {
    expect_the_picture(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  /// A run refused for `why` that wrote nothing: the font and the folder's
  /// names as they were.
  void expect_refused(const RunResult& r, const std::string& out, const std::string& why,
                      const std::vector<std::string>& names) const {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message(out, why));
    EXPECT_TRUE(read_file(font) == font_bytes) << "the font changed";
    EXPECT_EQ(dir.names(), names);
  }

  TempDir dir;
  TempDir pictures;
  const std::string font = dir / "sample.pat";
  std::vector<std::uint8_t> font_bytes;
  std::vector<std::uint8_t> picture;
};

// A new file gets what a shell's `>` gives a new file in the same folder
// with the same umask: 0666 less the umask, or the folder's default access
// list.
TEST_F(PatviewOutput, NewFileGetsTheModeARedirectionGives) {
  REQUIRE_TOOLS(Tool{"setfacl", "acl"}, Tool{"getfacl", "acl"});
  struct Case {
    const char* umask;
    const char* default_acl;  // for the folder's setfacl -d -m, or none
    mode_t mode;
  };
  const Case cases[] = {
      {"022", nullptr, 0644},
      {"077", nullptr, 0600},
      {"027", nullptr, 0640},
      {"000", nullptr, 0666},
      // The group bits show the access list's mask, which the umask does
      // not narrow.
      {"077", "u:nobody:rw,g::r,o::-", 0660},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string folder = dir / ("folder" + std::to_string(index++));
    SCOPED_TRACE(std::string("umask ") + c.umask +
                 (c.default_acl != nullptr ? std::string(", default ACL ") + c.default_acl : ""));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.default_acl != nullptr) {
      RunResult set = run_program("setfacl", {"-d", "-m", c.default_acl, folder});
      ASSERT_EQ(set.status, 0) << set.err;
    }
    const std::string under_umask = std::string("umask ") + c.umask + " && exec \"$@\"";
    std::vector<std::string> args = {"-c", under_umask, "sh"};
    for (const std::string& word : built_command(PATVIEW_BINARY)) args.push_back(word);
    args.insert(args.end(), {"--png", folder + "/OUT.png", font});
    RunResult r = run_program("/bin/sh", args);
    expect_quiet_success(r);
    const std::string redirect = std::string("umask ") + c.umask + " && : >\"$0\"";
    RunResult shell = run_program("/bin/sh", {"-c", redirect, folder + "/shell.png"});
    ASSERT_EQ(shell.status, 0) << shell.err;

    expect_the_picture(read_file(folder + "/OUT.png"));
    EXPECT_EQ(status_of(folder + "/OUT.png").st_mode & 07777, c.mode);
    EXPECT_EQ(status_of(folder + "/OUT.png").st_mode, status_of(folder + "/shell.png").st_mode);
    RunResult acl = run_program("getfacl", {"--omit-header", folder + "/OUT.png"});
    RunResult shell_acl = run_program("getfacl", {"--omit-header", folder + "/shell.png"});
    EXPECT_EQ(acl.out, shell_acl.out);
    EXPECT_EQ(acl.out.find("user:nobody:rw-") != std::string::npos, c.default_acl != nullptr)
        << acl.out;
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"OUT.png", "shell.png"}));
  }
}

class PatviewExistingOutput : public PatviewOutput {
 protected:
  /// An old OUT, longer than the picture, of mode 0600 with an extended
  /// attribute and owned by `owner`, is replaced by a copy, as a font is:
  /// a new file under the name that keeps all three and has the picture's
  /// length, and nothing left beside it.
  void replace_file_of(uid_t owner, gid_t group) {
    const std::string out = dir / "OUT.png";
    write_file(out, old_bytes(100000));
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    ASSERT_EQ(chown(out.c_str(), owner, group), 0);
    const std::string origin = "drawn by hand";
    ASSERT_EQ(setxattr(out.c_str(), "user.origin", origin.data(), origin.size(), 0), 0)
        << "the scratch folder's file system keeps no extended attributes";
    const ino_t old_file = status_of(out).st_ino;

    expect_quiet_success(draw(out));
    expect_the_picture(read_file(out));
    const struct stat st = status_of(out);
    EXPECT_NE(st.st_ino, old_file);
    EXPECT_EQ(st.st_mode, S_IFREG | 0600);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_size, static_cast<off_t>(picture.size()));
    char kept[64] = {};
    EXPECT_EQ(getxattr(out.c_str(), "user.origin", kept, sizeof kept),
              static_cast<ssize_t>(origin.size()));
    EXPECT_EQ(std::string(kept), origin);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"OUT.png", "sample.pat"}));
  }
};

TEST_F(PatviewExistingOutput, FileKeepsItsModeOwnerAndAttributes) {
  replace_file_of(geteuid(), getegid());
}

TEST_F(PatviewExistingOutput, FileOfAnotherUserKeepsItsOwnerAsRoot) {
  REQUIRE_ROOT_TO("give a file to another user");
  replace_file_of(65534, 65534);
}

// A file with a second name is written in place, as a font would be: both
// names show the picture, cut to its length.
TEST_F(PatviewOutput, FileWithASecondNameIsWrittenInPlaceAndCut) {
  const std::string out = dir / "OUT.png";
  write_file(out, old_bytes(100000));
  ASSERT_EQ(link(out.c_str(), (dir / "OTHER.png").c_str()), 0);
  const ino_t inode = status_of(out).st_ino;

  expect_quiet_success(draw(out));
  for (const char* name : {"OUT.png", "OTHER.png"}) {
    SCOPED_TRACE(name);
    expect_the_picture(read_file(dir / name));
    EXPECT_EQ(status_of(dir / name).st_ino, inode);
    EXPECT_EQ(status_of(dir / name).st_nlink, 2u);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"OTHER.png", "OUT.png", "sample.pat"}));
}

// A symbolic link is written where it leads, as a shell's `>` writes it,
// and a link that leads to nothing yet has its target made; the link stays
// a link.
TEST_F(PatviewOutput, SymbolicLinkIsWrittenWhereItLeads) {
  for (const bool target_there : {true, false}) {
    SCOPED_TRACE(target_there ? "its target there" : "a dangling link");
    TempDir scratch;
    const std::string out = scratch / "OUT.png";
    ASSERT_EQ(mkdir((scratch / "sub").c_str(), 0755), 0);
    if (target_there) write_file(scratch / "sub/target.png", old_bytes(100000));
    ASSERT_EQ(symlink("sub/target.png", out.c_str()), 0);

    expect_quiet_success(draw(out));
    expect_the_picture(read_file(scratch / "sub/target.png"));
    EXPECT_TRUE(S_ISLNK(status_of(out).st_mode));
    char target[64] = {};
    EXPECT_EQ(readlink(out.c_str(), target, sizeof target - 1), 14);
    EXPECT_EQ(std::string(target), "sub/target.png");
    EXPECT_EQ(scratch.names(), (std::vector<std::string>{"OUT.png", "sub"}));
    EXPECT_EQ(names_in(scratch / "sub"), std::vector<std::string>{"target.png"});
  }
}

// A named pipe is written straight into, the open waiting for its reader
// as a shell's `>` does; the reader gets the picture whole.
TEST_F(PatviewOutput, NamedPipeGetsThePictureWhole) {
  const std::string out = dir / "OUT.png";
  ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
  // A run that never met its reader, or a reader whose pipe was taken
  // away, would wait for ever: ended by timeout with 124.
  const RunOptions bounded{.prefix = {"timeout", "60"}};
  Running reader = start_program("cat", {out}, bounded);
  expect_quiet_success(draw(out, bounded));
  RunResult read = finish(reader);
  ASSERT_EQ(read.status, 0) << read.err;
  expect_the_picture(read.out);
  EXPECT_TRUE(S_ISFIFO(status_of(out).st_mode));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"OUT.png", "sample.pat"}));
}

// A character device is written straight into and stays the device: the
// null device takes the picture, the full device has no room for it.
TEST_F(PatviewOutput, CharacterDeviceIsWrittenIntoAsRoot) {
  REQUIRE_ROOT_TO("make device nodes");
  struct Case {
    const char* name;
    unsigned major, minor;
    int status;
    const char* why;  // the message, or none
  };
  for (const Case& c : {Case{"null", 1, 3, 0, nullptr}, Case{"full", 1, 7, 1, kNoRoom}}) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / c.name;
    const dev_t device = makedev(c.major, c.minor);
    ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666, device), 0);
    RunResult r = draw(out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.why != nullptr ? message(out, c.why) : "");
    const struct stat st = status_of(out);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, device);
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"full", "null", "sample.pat"}));
}

// A disk is refused without being opened: the trace of the run's opens
// never names it. Its numbers are of a block major kept for local use, with
// no driver behind it here, so that even a faulty run could write nothing.
TEST_F(PatviewOutput, BlockDeviceIsRefusedUnopenedAsRoot) {
  REQUIRE_ROOT_TO("make a device node", Tool{"strace", "strace"});
  const std::string out = dir / "DISK.png";
  const dev_t device = makedev(240, 0);
  ASSERT_EQ(mknod(out.c_str(), S_IFBLK | 0600, device), 0);
  TempDir traces;
  const std::string trace = traces / "trace";
  RunResult r = draw(out, {.prefix = {"strace", "-f", "-qq", "-e", "trace=open,openat,openat2",
                                      "-o", trace}});
  expect_refused(r, out, "is a disk (a block device), which patview does not write",
                 {"DISK.png", "sample.pat"});
  const std::string opens = read_text(trace);
  EXPECT_NE(opens.find("sample.pat"), std::string::npos) << "no opens traced:\n" << opens;
  EXPECT_EQ(opens.find("DISK.png"), std::string::npos) << opens;
  const struct stat st = status_of(out);
  EXPECT_TRUE(S_ISBLK(st.st_mode));
  EXPECT_EQ(st.st_rdev, device);
}

TEST_F(PatviewOutput, FolderIsRefused) {
  const std::string out = dir / "OUT.png";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  expect_refused(draw(out), out, "is a folder", {"OUT.png", "sample.pat"});
  EXPECT_TRUE(S_ISDIR(status_of(out).st_mode));
  EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

// The font is refused by any name before anything is written: its own, a
// second name, a symbolic link to it.
TEST_F(PatviewOutput, TheFontItselfIsRefusedByAnyName) {
  ASSERT_EQ(link(font.c_str(), (dir / "linked.pat").c_str()), 0);
  ASSERT_EQ(symlink("sample.pat", (dir / "symbolic.pat").c_str()), 0);
  const ino_t inode = status_of(font).st_ino;
  for (const char* name : {"sample.pat", "linked.pat", "symbolic.pat"}) {
    SCOPED_TRACE(name);
    expect_refused(draw(dir / name), dir / name, kIsTheFont,
                   {"linked.pat", "sample.pat", "symbolic.pat"});
    EXPECT_EQ(status_of(font).st_ino, inode);
  }
  EXPECT_TRUE(S_ISLNK(status_of(dir / "symbolic.pat").st_mode));
}

// The standard output a pipe, named by a link made as /dev/stdout is, in
// the test's folder: it leads through /proc/self/fd/1 to a pipe that no name
// reaches. Run as another user, who may not write the test's folder's own
// files; the picture arrives on the pipe whole, and the link stays a link.
TEST_F(PatviewOutput, StandardOutputThatIsAPipeGetsThePictureWhole) {
  const std::string out = dir / "stdout";
  ASSERT_EQ(symlink("/proc/self/fd/1", out.c_str()), 0);
  const std::string status = dir / "status";
  // The status of patview, which the pipe's reader would hide.
  const std::string command = "font=$1 status=$2 out=$3; shift 3; "
                              "{ \"$@\" --png \"$out\" \"$font\"; echo $? >\"$status\"; } | cat";
  std::vector<std::string> args = {"-c", command, "sh", font, status, out};
  // The build tree may lie where the other user cannot reach (a package's
  // build does): a copy of patview in the test's folder.
  const std::string patview = dir / "patview";
  write_file(patview, read_file(PATVIEW_BINARY));
  ASSERT_EQ(chmod(patview.c_str(), 0755), 0);
  for (const std::string& word : built_command(patview)) args.push_back(word);
  RunResult r = run_program("/bin/sh", args, {.prefix = {"timeout", "60"}, .unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_text(status), "0\n");
  expect_the_picture(r.out);
  EXPECT_TRUE(S_ISLNK(status_of(out).st_mode));
}

// A full disk: an old OUT that fills it stays whole, and where there was
// no OUT none is made; nothing is left beside, and the message says why.
// The picture is of a font large enough that it cannot fit where the old
// file was.
TEST_F(PatviewOutput, FullDiskLeavesTheOldFileWholeAsRoot) {
  REQUIRE_ROOT_TO("mount a small file system", Tool{"mount", "mount"});
  const std::string large_font = dir / "large.pat";
  write_file(large_font, wide_pattern(40000));
  const std::string drawn = pictures / "large.png";
  ASSERT_EQ(run_program(PATVIEW_BINARY, {"--png", drawn, large_font}).status, 0);
  constexpr std::size_t kRoom = 8192;
  ASSERT_GT(read_file(drawn).size(), kRoom);
  struct Case {
    const char* what;
    const char* filled_by;  // the file that fills the disk
  };
  for (const Case& c : {Case{"an old OUT", "OUT.png"}, Case{"no OUT yet", "other"}}) {
    SCOPED_TRACE(c.what);
    Mount disk(Mount::tmpfs("size=8k"));
    ASSERT_TRUE(disk.mounted()) << disk.error();
    write_file(disk / c.filled_by, old_bytes(kRoom));
    struct statvfs room {};
    ASSERT_EQ(statvfs((disk / c.filled_by).c_str(), &room), 0);
    ASSERT_EQ(room.f_bavail, 0u) << "the disk has room left";
    RunResult r = run_program(PATVIEW_BINARY, {"--png", disk / "OUT.png", large_font});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message(disk / "OUT.png", kNoRoom));
    EXPECT_EQ(read_file(disk / c.filled_by), old_bytes(kRoom));
    EXPECT_EQ(disk.names(), std::vector<std::string>{c.filled_by});
  }
}

}  // namespace
}  // namespace hanpat::testing
