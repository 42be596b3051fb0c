// The Windows form of process.h: the child started with CreateProcessW, its
// streams captured in files, folders through the Win32 API.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>

#include "support/process.h"
#include "support/process_win32.h"

namespace hanpat::testing {
namespace {

/// `arg` quoted so that the child's run-time splits it back unchanged.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument must be quoted too: bare, it would vanish between two spaces and shift those
  // after it.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      // Held back, since only the next character tells whether they double.
      ++backslashes;
      continue;
    }
    // Backslashes count double only before a quote.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    // A quote after one backslash gets 2 * 1 + 1 = 3 before it, which reads back as one backslash
    // and a literal quote; before any other character the count stays as it was.
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

/// `text` converted with the ANSI code page, as the ANSI calls convert it.
std::wstring from_ansi(const std::string& text) {
  // The length -1 makes the count take in the terminating null, which the resize below cuts off
  // again. A failed conversion counts 0 and ends as an empty string.
  const int count = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), count);
  wide.resize(wide.empty() ? 0 : wide.size() - 1);
  return wide;
}

std::vector<std::wstring> from_ansi(const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  wide.reserve(args.size());
  for (const std::string& arg : args) wide.push_back(from_ansi(arg));
  return wide;
}

/// A file for the child's stream, open for writing and inherited.
HANDLE capture_file(const std::string& path) {
  // Without the TRUE here the child would get a handle value that means nothing in its process,
  // even though CreateProcessW is told to inherit.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Calls `visit` with every name in `folder`, "." and ".." left out.
template <typename Visit>
void each_entry(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAA found;
  // A folder that is missing or cannot be listed visits nothing, so the caller sees it as an empty
  // one.
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") visit(name, found.dwFileAttributes);
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

/// Removes the folder `path` (a full name in the long form, "\\?\C:\...")
/// and everything in it, however long the names inside.
void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // A read-only entry refuses deletion, so its attributes are cleared first. Whether it is a
      // folder is still read from `found`, filled before this change.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // Closed before the folder itself goes: an open search holds the folder and would make
    // RemoveDirectoryW fail.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

PROCESS_INFORMATION start_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd, HANDLE in, HANDLE out, HANDLE err) {
  return start_program(program, from_ansi(args), cwd, in, out, err);
}

// The streams must be inheritable handles, and they stay the caller's to close. The process and
// thread handles in the result pass to the caller, and wait_for closes both.
PROCESS_INFORMATION start_program(const std::string& program,
                                  const std::vector<std::wstring>& args, const std::string& cwd,
                                  HANDLE in, HANDLE out, HANDLE err) {
  // The full name, so that a path in the host's form (under Wine a Unix
  // one, on the current drive Z:) still names the program when the child
  // starts in another folder.
  wchar_t full[MAX_PATH];
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more means that `full` holds no usable name, just as 0 does.
  DWORD length = GetFullPathNameW(from_ansi(program).c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) throw std::runtime_error("start_program: bad program");
  // The child sees the program's name as the caller wrote it as its first word; which file runs is
  // settled by `full` alone.
  std::wstring command = quoted(from_ansi(program));
  for (const std::wstring& arg : args) command += L" " + quoted(arg);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  const std::wstring folder = from_ansi(cwd);
  // CreateProcessW may write into the command line, hence the modifiable buffer of `command`. A
  // null folder starts the child in ours.
  if (!CreateProcessW(full, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      cwd.empty() ? nullptr : folder.c_str(), &startup, &child)) {
    throw std::runtime_error("start_program: CreateProcess failed");
  }
  return child;
}

std::string short_leaf(const std::string& path) {
  char found[MAX_PATH] = {};
  const DWORD length = GetShortPathNameA(path.c_str(), found, MAX_PATH);
  // The path must exist, or there is no short form to ask for and the answer is empty.
  if (length == 0 || length >= MAX_PATH) return "";
  const std::string name = found;
  return name.substr(name.find_last_of('\\') + 1);
}

std::string make_wide_folder(const std::string& dir, const std::wstring& leaf) {
  const std::wstring path = std::wstring(dir.begin(), dir.end()) + L"\\" + leaf;
  // Fails for a folder that already exists as well, so a name comes back only for one made here.
  if (!CreateDirectoryW(path.c_str(), nullptr)) return "";
  wchar_t found[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), found, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  // An 8.3 name is ASCII.
  std::string name;
  for (const wchar_t* at = std::wcsrchr(found, L'\\') + 1; *at != L'\0'; ++at) {
    name += static_cast<char>(*at);
  }
  return name;
}

// Gives `count` copies of one non-ASCII character that the ANSI code page can hold, or nothing
// when it holds neither candidate. The size in bytes depends on the page: for a count of 3, page
// 1252 takes the first at one byte each, 3 in all, and page 932 the second at two bytes each, 6 in
// all.
std::string wide_characters(std::size_t count) {
  for (const wchar_t* character : {L"\u00e9", L"\u6f22"}) {
    char ansi[8] = {};
    BOOL defaulted = FALSE;
    // Without WC_NO_BEST_FIT_CHARS an accented letter could turn into its plain one and pass for a
    // match; so it is reported in `defaulted` and the next candidate is tried.
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, character, 1, ansi,
                                           sizeof ansi, nullptr, &defaulted);
    if (length == 0 || defaulted) continue;
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text.append(ansi, static_cast<std::size_t>(length));
    return text;
  }
  return "";
}

bool under_wine() {
  // Wine's ntdll exports this function and that of Windows does not. The library is loaded in
  // every process, so its handle needs no loading or freeing.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Call it once for each child: it closes both handles but leaves their values in `child`, so an
// owner that lives on must clear them, as Running::finish does.
DWORD wait_for(PROCESS_INFORMATION& child) {
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return status;
}

Running::Running(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options)
    : Running(program, from_ansi(args), options) {}

Running::Running(const std::string& program, const std::vector<std::wstring>& args,
                 const RunOptions& options) {
  // Refused before any file or process is made. core_size_limit and traced are not looked at, so
  // they change nothing here.
  if (!options.prefix.empty() || options.unprivileged || options.file_size_limit >= 0) {
    throw std::invalid_argument("run_program: only cwd is taken on Windows");
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = capture_file(capture_ / "out");
  HANDLE err = capture_file(capture_ / "err");
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("run_program: no files for the streams");
  }
  child_ = start_program(program, args, options.cwd, in, out, err);
  // The child has its own copies by now. Ours are inheritable, so kept open they would also pass
  // to every child started later.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
}

Running::~Running() {
  // A child never finished is waited for, without a time limit, so that it does not outlive the
  // object. After finish() the handle is null and nothing is left to wait for.
  if (child_.hProcess != nullptr) wait_for(child_);
}

bool Running::running_after(DWORD milliseconds) const {
  // Zero milliseconds asks without waiting. Meant for before finish(): afterwards the null handle
  // makes the wait fail, which reads as not running.
  return WaitForSingleObject(child_.hProcess, milliseconds) == WAIT_TIMEOUT;
}

RunResult Running::finish() {
  RunResult result;
  // The whole 32-bit exit code is kept, so a crash shows as a negative number: 0xC0000005 becomes
  // -1073741819. The wait comes before the reads below, as the streams are complete only once the
  // child has ended.
  result.status = static_cast<int>(wait_for(child_));
  // Cleared so that the destructor does not wait on handles already closed.
  child_ = PROCESS_INFORMATION{};
  result.out = read_text(capture_ / "out");
  result.err = read_text(capture_ / "err");
  return result;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  return Running(program, args, options).finish();
}

RunResult run_program(const std::string& program, const std::vector<std::wstring>& args,
                      const RunOptions& options) {
  return Running(program, args, options).finish();
}

TempDir::TempDir() {
  char base[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, base);
  if (length == 0 || length >= MAX_PATH) throw std::runtime_error("GetTempPath failed");
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // GetTempPathA ends its answer with a backslash, so none is added. The process number keeps
    // test programs running side by side apart, and the serial the folders of one program.
    std::string path = std::string(base) + "hanpat-test-" +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
    // Only a name already taken, such as one left by an earlier process with the same number, is
    // worth another try with the next serial; other errors would just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectory failed");
}

// The long form reaches entries whose full names pass MAX_PATH, such as those under
// make_long_folder, which would otherwise stay behind.
TempDir::~TempDir() { remove_tree(long_name(path_)); }

std::vector<std::string> TempDir::names() const {
  std::vector<std::string> found;
  each_entry(path_, [&](const std::string& name, DWORD) { found.push_back(name); });
  std::sort(found.begin(), found.end());
  return found;
}

std::wstring long_name(const std::string& name) {
  const int count = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), count);
  // Asked with no buffer, the call counts the terminating null; the second call does not, and the
  // resize trims to that: for C:\T\a first 7, then 6.
  const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(length, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), length, full.data(), nullptr));
  // The prefix lifts the MAX_PATH limit but also stops Windows from resolving relative parts and
  // forward slashes, so the name is made full first. It is added unconditionally: `name` must not
  // carry it yet.
  return L"\\\\?\\" + full;
}

std::string make_long_folder(const TempDir& dir) {
  std::string name = dir.path();
  // Each level adds 101 characters until the name is longer than 300: from a path of 40 it goes to
  // 141, 242 and 343, three levels. Every single name stays within the file system's own limit.
  while (name.size() <= MAX_PATH + 40) {
    name += "\\" + std::string(100, 'd');
    if (!CreateDirectoryW(long_name(name).c_str(), nullptr)) {
      throw std::runtime_error("make_long_folder: CreateDirectoryW failed");
    }
  }
  return name;
}

void write_long_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  HANDLE h = CreateFileW(long_name(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  // A write that stops short counts as a failure too. The handle is closed before the throw.
  const bool written = h != INVALID_HANDLE_VALUE &&
                       WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                       put == bytes.size();
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!written) throw std::runtime_error("write_long_file: not written");
}

std::vector<std::uint8_t> read_long_file(const std::string& path) {
  HANDLE h = CreateFileW(long_name(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::vector<std::uint8_t> bytes;
  // A file that cannot be opened gives no bytes, the same as an empty one.
  if (h == INVALID_HANDLE_VALUE) return bytes;
  std::uint8_t buffer[4096];
  DWORD got = 0;
  // The end of the file is a successful read of 0 bytes. A read error also ends the loop, and what
  // came before it is returned.
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  CloseHandle(h);
  return bytes;
}

/// The names in the folder `path`, however long, sorted.
std::vector<std::string> long_folder_names(const std::string& path) {
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((long_name(path) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // Each wide character is cut to one char, which keeps ASCII names intact and no others.
    found.emplace_back(name.begin(), name.end());
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // The search gives names in the file system's order, which tests cannot count on.
  std::sort(found.begin(), found.end());
  return found;
}

bool exists(const std::string& path) {
  // Holds for folders as well as files. Any failure to read the attributes counts as absent.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace hanpat::testing
