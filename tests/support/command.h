// The built command, run in a child process by the command tests of every
// host.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace hanpat::testing {

/// Runs the built hanpat with `args`.
inline RunResult hanpat(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(HANPAT_BINARY, args, options);
}

}  // namespace hanpat::testing
