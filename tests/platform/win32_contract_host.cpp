// The Win32 layer as a host of the contract, on a real temporary folder.
// Wine, run by root, writes files that Windows refuses to write; the layer
// holds such files to Windows's rules itself, so the unprivileged user's
// calls are the test's own. A full disk is the small file system that
// driver/win32_small_disk_test.sh mounts and names in HANPAT_SMALL_DISKS.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/system_contract.h"
#include "support/process.h"

namespace hanpat::platform::contract {
namespace {

using hanpat::testing::TempDir;

/// The folder with little room, as the mounting script names it; "" when
/// the tests run without it.
std::string small_disk() {
  const char* disks = std::getenv("HANPAT_SMALL_DISKS");
  if (disks == nullptr) return "";
  const char* end = std::strchr(disks, ';');
  return end == nullptr ? std::string(disks) : std::string(disks, end);
}

class Win32Host final : public Host {
 public:
  ~Win32Host() override {
    // A read-only file is never removed on Windows.
    for (const std::string& leaf : dir_.names()) {
      SetFileAttributesA(name(leaf).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  System& services() override { return host_system(); }
  std::string name(const std::string& leaf) const override { return dir_ / leaf; }
  void put(const std::string& leaf, const Bytes& bytes) override {
    hanpat::testing::write_file(name(leaf), bytes);
  }
  std::optional<Bytes> bytes(const std::string& leaf) override {
    if (GetFileAttributesA(name(leaf).c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return hanpat::testing::read_file(name(leaf));
  }
  std::vector<std::string> names() override { return dir_.names(); }
  void make_folder(const std::string& leaf) override {
    CreateDirectoryA(name(leaf).c_str(), nullptr);
  }
  void make_read_only(const std::string& leaf) override {
    SetFileAttributesA(name(leaf).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  void link(const std::string& existing, const std::string& leaf) override {
    CreateHardLinkA(name(leaf).c_str(), name(existing).c_str(), nullptr);
  }
  void make_long(const std::string& leaf, std::int64_t length) override {
    HANDLE h = CreateFileA(name(leaf).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD returned = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = length;
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
  }
  void mark(const std::string& leaf) override {
    SetFileAttributesA(name(leaf).c_str(), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  }
  bool hidden(const FileStatus& status) const override {
    return (status.permissions & FILE_ATTRIBUTE_HIDDEN) != 0;
  }
  Outcomes unprivileged(const std::function<Outcomes()>& call) override { return call(); }

  Outcomes on_full_disk(std::size_t,
                        const std::function<Outcomes(const std::string&)>& call) override {
    return call(small_disk());
  }

 private:
  TempDir dir_;
};

}  // namespace

HostCase native_host() {
  return {"win32", [] { return std::unique_ptr<Host>(new Win32Host); },
          small_disk().empty() ? 0u : unsigned{kFullDisks}};
}

}  // namespace hanpat::platform::contract
