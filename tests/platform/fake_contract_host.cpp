// The fake as a host of the contract: its folder is "work/", made in
// memory; a full disk is its limited room.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "platform/fake_system.h"
#include "platform/system_contract.h"

namespace hanpat::platform::contract {
namespace {

/// The user that unprivileged() runs as, as on Linux.
constexpr std::uint32_t kUnprivilegedUser = 65534;

// Turns each request of the contract tests into a direct change of one in-memory FakeSystem, the
// same object that services() hands to the test, so that what is set up here is what the calls
// then meet. Leaves become full names through name(), and every method that takes a leaf goes that
// way. State lasts as long as the host, so the methods that run a callback under special
// conditions put those conditions back before they return.
class FakeHost final : public Host {
 public:
  FakeHost() { fake_.file("work").directory = true; }

  System& services() override { return fake_; }
  std::string name(const std::string& leaf) const override { return "work/" + leaf; }
  void put(const std::string& leaf, const Bytes& bytes) override {
    fake_.file(name(leaf)).bytes = bytes;
  }
  std::optional<Bytes> bytes(const std::string& leaf) override {
    std::string real = name(leaf);
    // Follows a chain of links to the first name that is no link. A link to a missing file then
    // fails the exists() test and gives none, as the contract asks.
    for (auto link = fake_.symlinks.find(real); link != fake_.symlinks.end();
         link = fake_.symlinks.find(real)) {
      real = link->second;
    }
    if (!fake_.exists(real)) return std::nullopt;
    return fake_.file(real).bytes;
  }
  std::vector<std::string> names() override {
    std::vector<std::string> found;
    const auto add = [&](const std::string& full) {
      // Keeps direct entries only: "work/F.pat" gives "F.pat", while "work/D/F.pat" has a further
      // '/' after index 5 and is left out, as is "work" itself.
      if (full.rfind("work/", 0) == 0 && full.find('/', 5) == std::string::npos) {
        found.push_back(full.substr(5));
      }
    };
    for (const auto& [full, number] : fake_.names) add(full);
    for (const auto& [full, target] : fake_.symlinks) add(full);
    // Files and links come from two containers, one after the other, so the joined list needs
    // sorting.
    std::sort(found.begin(), found.end());
    return found;
  }
  void make_folder(const std::string& leaf) override { fake_.file(name(leaf)).directory = true; }
  void make_read_only(const std::string& leaf) override { fake_.file(name(leaf)).read_only = true; }
  void link(const std::string& existing, const std::string& leaf) override {
    fake_.link(name(existing), name(leaf));
  }
  void make_long(const std::string& leaf, std::int64_t length) override {
    // Only the reported length changes and no bytes are stored, so a test can ask for 5 << 32
    // bytes (20 GiB).
    fake_.file(name(leaf)).reported_length = length;
  }
  void mark(const std::string& leaf) override {
    FakeFile& marked = fake_.file(name(leaf));
    // The group's read bit makes this differ from any hidden file's mode: 0640 & 077 is 040, not
    // 0.
    marked.permissions = 0640;
    marked.attributes["user.origin"] = "PC-9801";
  }
  bool hidden(const FileStatus& status) const override { return (status.permissions & 077) == 0; }
  // The fake knows no privilege: the user owns none of the folder's files
  // but those given to it, and may set no capability.
  Outcomes unprivileged(const std::function<Outcomes()>& call) override {
    // The call runs in this same process, not in a child, so the old set must be kept and put
    // back. Changes that the call makes to files stay.
    const std::set<std::uint32_t> before = fake_.foreign_ids;
    for (const auto& [number, file] : fake_.files) {
      if (file.owner != kUnprivilegedUser) fake_.foreign_ids.insert(file.owner);
    }
    fake_.may_set_capabilities = false;
    Outcomes got = call();
    fake_.may_set_capabilities = true;
    fake_.foreign_ids = before;
    return got;
  }
  std::string owner(const std::string& leaf) override {
    const FakeFile& file = fake_.file(name(leaf));
    return std::to_string(file.owner) + ":" + std::to_string(file.group);
  }
  void give_to_unprivileged_user(const std::string& leaf) override {
    fake_.file(name(leaf)).owner = kUnprivilegedUser;
  }
  std::string give_capability(const std::string& leaf) override {
    fake_.file(name(leaf)).attributes["security.capability"] = "cap";
    return "";
  }
  bool has_capability(const std::string& leaf) override {
    return fake_.file(name(leaf)).attributes.count("security.capability") != 0;
  }
  void add_attribute(const std::string& leaf, const std::string& attribute) override {
    fake_.file(name(leaf)).attributes[attribute] = "1";
  }
  std::vector<std::string> user_attributes(const std::string& leaf) override {
    std::vector<std::string> found;
    for (const auto& [attribute, value] : fake_.file(name(leaf)).attributes) {
      // The prefix leaves out "security.capability", which shares the same container.
      if (attribute.rfind("user.", 0) == 0) found.push_back(attribute);
    }
    return found;
  }
  void set_permissions(const std::string& leaf, std::uint32_t bits) override {
    fake_.file(name(leaf)).permissions = bits;
  }

  void symbolic_link(const std::string& target, const std::string& leaf) override {
    fake_.symlinks[name(leaf)] = target;
  }
  void make_pipe(const std::string& leaf) override {
    fake_.file(name(leaf)).kind = FileKind::other;
  }
  void make_closed_folder(const std::string& leaf) override {
    make_folder(leaf);
    // The folder is entered with its trailing '/', as "work/C/" for the leaf "C".
    fake_.read_only_folders.insert(name(leaf) + "/");
  }
  std::string make_append_only(const std::string& leaf) override {
    make_folder(leaf);
    fake_.append_only_folders.insert(name(leaf) + "/");
    return "";
  }
  Outcomes on_full_disk(std::size_t room,
                        const std::function<Outcomes(const std::string&)>& call) override {
    fake_.limit_room(room);
    Outcomes got = call("work");
    // Lifts the limit again, as the same fake serves the rest of the test.
    fake_.limit_room(std::numeric_limits<std::size_t>::max());
    return got;
  }

 private:
  FakeSystem fake_;
};

}  // namespace

// Sets every Feature bit, so hosts_with() picks the fake for every suite. FakeHost must therefore
// override each optional Host method, as most of the defaults report a test failure. The lambda
// captures nothing, which lets it convert to HostCase's plain function pointer.
HostCase fake_host() {
  return {"fake", [] { return std::unique_ptr<Host>(new FakeHost); },
          kSymbolicLinks | kPipes | kPermissionBits | kAppendOnlyFolders | kFullDisks | kExchange |
              kSetIdBits | kExtendedAttributes | kCaseSensitiveNames | kUnixFailures | kCapabilities};
}

}  // namespace hanpat::platform::contract
