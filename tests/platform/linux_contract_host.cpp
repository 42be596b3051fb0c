// The Linux layer as a host of the contract, on a real temporary folder.
// What needs a user without privileges, or a disk with little room, is run
// in a child process: as user and group 65534 when the tests run as root,
// and under a file-size limit, which the layer meets as a full disk.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/system_contract.h"
#include "support/needs.h"
#include "support/process.h"

namespace hanpat::platform::contract {
namespace {

using hanpat::testing::TempDir;

/// The most outcomes that a child sends back.
constexpr std::size_t kMostOutcomes = 16;

/// Runs `call` in a child process, after `prepare` there, and gives the
/// outcomes it sent back; a child that sent none gives one general failure.
Outcomes in_child(const std::function<bool()>& prepare, const std::function<Outcomes()>& call) {
  int report[2];
  if (pipe(report) != 0) return {Outcome::refused(kGeneralFailure)};
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    Outcome sent[kMostOutcomes];
    std::size_t count = 0;
    if (prepare()) {
      for (const Outcome& got : call()) {
        if (count < kMostOutcomes) sent[count++] = got;
      }
    }
    (void)!write(report[1], sent, count * sizeof(Outcome));
    _exit(0);
  }
  close(report[1]);
  Outcomes got;
  Outcome one{};
  while (child > 0 && read(report[0], &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
    got.push_back(one);
  }
  close(report[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  if (got.empty()) got.push_back(Outcome::refused(kGeneralFailure));
  return got;
}

/// Makes the child user and group 65534 when it runs as root; any other
/// user is without privileges already, and stays who it is.
bool drop_privileges() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}

class LinuxHost final : public Host {
 public:
  ~LinuxHost() override {
    // A flag that would keep the folder's files from being removed.
    for (const std::string& folder : flagged_) {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
  }

  System& services() override { return host_system(); }
  std::string name(const std::string& leaf) const override { return dir_ / leaf; }
  void put(const std::string& leaf, const Bytes& bytes) override {
    hanpat::testing::write_file(name(leaf), bytes);
  }
  std::optional<Bytes> bytes(const std::string& leaf) override {
    struct stat st;
    if (::stat(name(leaf).c_str(), &st) != 0) return std::nullopt;
    return hanpat::testing::read_file(name(leaf));
  }
  std::vector<std::string> names() override { return dir_.names(); }
  void make_folder(const std::string& leaf) override { ::mkdir(name(leaf).c_str(), 0777); }
  void make_read_only(const std::string& leaf) override { ::chmod(name(leaf).c_str(), 0444); }
  void link(const std::string& existing, const std::string& leaf) override {
    (void)!::link(name(existing).c_str(), name(leaf).c_str());
  }
  void make_long(const std::string& leaf, std::int64_t length) override {
    const int fd = ::open(name(leaf).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    (void)!ftruncate(fd, static_cast<off_t>(length));
    ::close(fd);
  }
  void mark(const std::string& leaf) override { ::chmod(name(leaf).c_str(), 0640); }
  void add_attribute(const std::string& leaf, const std::string& attribute) override {
    EXPECT_EQ(::setxattr(name(leaf).c_str(), attribute.c_str(), "1", 1, 0), 0) << std::strerror(errno);
  }
  std::vector<std::string> user_attributes(const std::string& leaf) override {
    char names[4096];
    const ssize_t length = ::listxattr(name(leaf).c_str(), names, sizeof names);
    std::vector<std::string> found;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
      if (std::strncmp(names + at, "user.", 5) == 0) found.emplace_back(names + at);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string owner(const std::string& leaf) override {
    struct stat st {};
    if (::lstat(name(leaf).c_str(), &st) != 0) return "none";
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  }
  void give_to_unprivileged_user(const std::string& leaf) override {
    // Without root this fails, and give_capability then says why it cannot.
    (void)!::chown(name(leaf).c_str(), 65534, 65534);
  }
  std::string give_capability(const std::string& leaf) override {
    if (std::string why = hanpat::testing::missing_root("give a file a capability"); !why.empty()) {
      return why;
    }
    // Version 2 of the kernel's record: effective, CAP_NET_BIND_SERVICE
    // permitted; after the owner, as a change of owner takes it away. The
    // record's words are little-endian on every machine.
    const std::uint32_t words[5] = {0x02000001, 1u << 10, 0, 0, 0};
    std::uint8_t record[sizeof words];
    for (std::size_t i = 0; i < sizeof record; ++i) {
      record[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    if (::setxattr(name(leaf).c_str(), "security.capability", record, sizeof record, 0) != 0) {
      return "the temporary folder's file system keeps no capability: " +
             std::string(std::strerror(errno));
    }
    return "";
  }
  bool has_capability(const std::string& leaf) override {
    return ::getxattr(name(leaf).c_str(), "security.capability", nullptr, 0) > 0;
  }
  void set_permissions(const std::string& leaf, std::uint32_t bits) override {
    ::chmod(name(leaf).c_str(), bits);
  }
  bool hidden(const FileStatus& status) const override { return (status.permissions & 077) == 0; }
  Outcomes unprivileged(const std::function<Outcomes()>& call) override {
    return in_child(drop_privileges, call);
  }
  std::string missing_second_user() const override {
    // Only root may become another user; a plain user's child is the owner.
    return geteuid() == 0 ? "" : "needs root to run a call as a second user (65534), not the owner";
  }

  void symbolic_link(const std::string& target, const std::string& leaf) override {
    (void)!symlink(target.c_str(), name(leaf).c_str());
  }
  void make_pipe(const std::string& leaf) override { ::mkfifo(name(leaf).c_str(), 0666); }
  void make_closed_folder(const std::string& leaf) override { ::mkdir(name(leaf).c_str(), 0555); }
  std::string make_append_only(const std::string& leaf) override {
    if (std::string why = hanpat::testing::missing_root("set a folder's append-only flag");
        !why.empty()) {
      return why;
    }
    make_folder(leaf);
    const int fd = ::open(name(leaf).c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_APPEND_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!set) return "the temporary folder's file system keeps no append-only flag: " +
                     std::string(std::strerror(error));
    flagged_.push_back(name(leaf));
    return "";
  }
  Outcomes on_full_disk(std::size_t room,
                        const std::function<Outcomes(const std::string&)>& call) override {
    const auto limited = [room] {
      prepare_process();
      const rlimit limit{room, room};
      return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    return in_child(limited, [&] { return call(dir_.path()); });
  }

 private:
  TempDir dir_;
  std::vector<std::string> flagged_;
};

}  // namespace

HostCase native_host() {
  return {"linux", [] { return std::unique_ptr<Host>(new LinuxHost); },
          kSymbolicLinks | kPipes | kPermissionBits | kAppendOnlyFolders | kFullDisks | kExchange |
              kSetIdBits | kExtendedAttributes | kCaseSensitiveNames | kUnixFailures | kCapabilities};
}

}  // namespace hanpat::platform::contract
