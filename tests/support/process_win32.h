// Windows only, besides process.h: a child process whose three streams the
// caller gives, for tests that need other streams than files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hanpat::testing {

/// Starts `program` with `args` in the folder `cwd` (empty: ours), its
/// standard input, output and error on the given inheritable handles.
PROCESS_INFORMATION start_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd, HANDLE in, HANDLE out, HANDLE err);

/// Waits for the child to end, releases its handles and gives its status.
DWORD wait_for(PROCESS_INFORMATION& child);

}  // namespace hanpat::testing
