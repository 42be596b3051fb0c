// Windows only, besides process.h: a child process whose three streams the
// caller gives, for tests that need other streams than files; a child that
// a test acts on while it runs; names in the long form.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/process.h"

namespace hanpat::testing {

/// Starts `program` with `args` in the folder `cwd` (empty: ours), its
/// standard input, output and error on the given inheritable handles.
PROCESS_INFORMATION start_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd, HANDLE in, HANDLE out, HANDLE err);
/// The same with the arguments in UTF-16, as a user types characters that
/// the ANSI code page may lack.
PROCESS_INFORMATION start_program(const std::string& program,
                                  const std::vector<std::wstring>& args, const std::string& cwd,
                                  HANDLE in, HANDLE out, HANDLE err);

/// run_program with the arguments in UTF-16.
RunResult run_program(const std::string& program, const std::vector<std::wstring>& args,
                      const RunOptions& options = {});

/// The long form of `name` ("\\?\" before its full name, converted with
/// the ANSI code page), which the wide calls take beyond MAX_PATH. For a
/// name on a drive.
std::wstring long_name(const std::string& name);

/// A new folder inside `dir` whose full name is longer than MAX_PATH, made
/// with the wide calls; gives its name.
std::string make_long_folder(const TempDir& dir);

/// write_file, read_file and TempDir::names for names of any length (the
/// tests' long names are ASCII).
void write_long_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_long_file(const std::string& path);
std::vector<std::string> long_folder_names(const std::string& path);

/// The 8.3 name of the file or folder `path`, its leaf alone; "" when it
/// cannot be had.
std::string short_leaf(const std::string& path);

/// Makes the folder `leaf`, a name in UTF-16, in the folder `dir` with the
/// wide calls; gives its 8.3 name, by which the ANSI calls reach it even
/// where the ANSI code page cannot spell `leaf`, or "" when it fails.
std::string make_wide_folder(const std::string& dir, const std::wstring& leaf);

/// `count` times a character of the ANSI code page that takes two bytes or
/// more in UTF-8: 'é' (code page 1252), or a kanji (code page 932); "" in
/// a code page with neither.
std::string wide_characters(std::size_t count);

/// Whether the tests run under Wine (its ntdll exports wine_get_version),
/// which shows less of some things than Windows and more of others.
bool under_wine();

/// A moment that one thread waits for until another has passed it: a
/// Windows event, set once. (This C++ library's std::latch may miss its
/// wake-up on Windows, which has no futex, and leave the waiter waiting.)
class Moment {
 public:
  Moment() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Moment() { CloseHandle(event_); }
  Moment(const Moment&) = delete;
  Moment& operator=(const Moment&) = delete;

  void passed() { SetEvent(event_); }
  void wait() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

/// Waits for the child to end, releases its handles and gives its status.
DWORD wait_for(PROCESS_INFORMATION& child);

/// A program started as run_program starts it, for a test that acts while
/// it runs; waited for when the object goes.
class Running {
 public:
  Running(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options = {});
  Running(const std::string& program, const std::vector<std::wstring>& args,
          const RunOptions& options = {});
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  /// Whether the program is still running `milliseconds` from now.
  bool running_after(DWORD milliseconds) const;
  /// Waits for the program to end; gives its status and streams.
  RunResult finish();

 private:
  TempDir capture_;
  PROCESS_INFORMATION child_{};
};

}  // namespace hanpat::testing
