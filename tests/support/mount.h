// A file system mounted for one test, as root: removed whatever the test's
// outcome, with the folder it was mounted at.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace hanpat::testing {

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

}  // namespace hanpat::testing
