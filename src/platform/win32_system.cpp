// The services on Windows, through the Win32 API. With the POSIX layer the
// only file that includes operating-system headers.
//
// Names go to the ANSI functions byte for byte, in the process's code page.
// Win32's file errors are the MS-DOS failure numbers, so GetLastError's
// value is handed on unchanged; only the few numbers that MS-DOS never had
// are mapped, in the table below.
#include <windows.h>

#include <cstdlib>

#include "platform/system.h"

namespace hanpat::platform {
namespace {

/// MS-DOS failure numbers that the enum does not name.
constexpr int kDiskFull = 39;    // ERROR_HANDLE_DISK_FULL
constexpr int kFileExists = 80;  // ERROR_FILE_EXISTS

/// A Win32 error that MinGW's headers do not name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

struct ErrorRow {
  DWORD error;
  int failure;
};

/// Win32 errors and the MS-DOS failure numbers they stand for. Every other
/// value is the MS-DOS number itself and is passed on as it is.
constexpr ErrorRow kErrorTable[] = {
    {ERROR_OUTOFMEMORY, kNoMemory},               // 14
    {ERROR_WRITE_PROTECT, kAccessDenied},         // 19: a read-only medium, like a read-only file
    {ERROR_DISK_FULL, kDiskFull},                 // 112
    {ERROR_BUFFER_OVERFLOW, kPathNotFound},       // 111: a name too long
    {ERROR_INVALID_NAME, kPathNotFound},          // 123: a name with '*', '?', '<' and the like
    {ERROR_BAD_PATHNAME, kPathNotFound},          // 161
    {ERROR_ALREADY_EXISTS, kFileExists},          // 183
    {ERROR_FILENAME_EXCED_RANGE, kPathNotFound},  // 206
    {ERROR_DIRECTORY, kPathNotFound},             // 267: a folder part that is a file
    {ERROR_IO_DEVICE, kGeneralFailure},           // 1117
    {ERROR_USER_MAPPED_FILE, kAccessDenied},      // 1224: a file mapped into memory
    {kErrorDiskQuotaExceeded, kDiskFull},         // 1295
    {ERROR_CANT_RESOLVE_FILENAME, kPathNotFound}, // 1921: a loop of links
};

int failure_from(DWORD error) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.error == error) return row.failure;
  }
  return static_cast<int>(error);
}

Outcome last_failure() { return Outcome::refused(failure_from(GetLastError())); }

// A kernel handle is significant in its low 32 bits and positive, so it
// serves as the interface's handle as it is.
Outcome from_handle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return last_failure();
  return Outcome::success(HandleToLong(h));
}

HANDLE to_handle(Handle h) { return LongToHandle(h); }

/// Opens `name` for `access`. Others may read the file meanwhile, but not
/// write it, as with MS-DOS's sharing modes.
Outcome open_file(const char* name, DWORD access, DWORD disposition) {
  return from_handle(CreateFileA(name, access, FILE_SHARE_READ, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

/// One of the two standard streams as hanpat writes to it.
struct Stream {
  DWORD id;                 // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
  bool console;             // a console, set up for the run
  DWORD saved_mode;         // its console mode before
  int pending_lead;         // a Shift-JIS first byte held back, or -1
};

constinit Stream streams[2] = {{STD_OUTPUT_HANDLE, false, 0, -1},
                               {STD_ERROR_HANDLE, false, 0, -1}};
constinit bool consoles_prepared = false;
constinit UINT saved_code_page = 0;

void write_raw(Stream& stream, const std::uint8_t* bytes, DWORD count) {
  HANDLE h = GetStdHandle(stream.id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!WriteFile(h, bytes + done, count - done, &put, nullptr) || put == 0) return;
    done += put;
  }
}

/// Puts the consoles back as they were: runs at every exit of the process.
void restore_consoles() {
  // The later stream first: when both are one console, the earlier one's
  // saved mode is the original.
  for (int i = 1; i >= 0; --i) {
    Stream& stream = streams[i];
    if (!stream.console) continue;
    if (stream.pending_lead >= 0) {
      const auto lone = static_cast<std::uint8_t>(stream.pending_lead);
      stream.pending_lead = -1;
      write_raw(stream, &lone, 1);
    }
    SetConsoleMode(GetStdHandle(stream.id), stream.saved_mode);
  }
  if (saved_code_page != 0) SetConsoleOutputCP(saved_code_page);
}

/// For the run, a stream that is a console shows Shift-JIS as Japanese
/// (code page 932) and takes the screen operations' control sequences
/// (virtual-terminal processing). Done once, before the first byte to
/// either stream; undone at exit.
void prepare_consoles() {
  consoles_prepared = true;
  for (Stream& stream : streams) {
    HANDLE h = GetStdHandle(stream.id);
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) continue;
    stream.console = true;
    stream.saved_mode = mode;
    SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    if (saved_code_page == 0) {
      saved_code_page = GetConsoleOutputCP();
      SetConsoleOutputCP(932);
    }
  }
  if (streams[0].console || streams[1].console) std::atexit(restore_consoles);
}

void put(Stream& stream, std::uint8_t byte) {
  if (!consoles_prepared) prepare_consoles();
  if (!stream.console) {
    write_raw(stream, &byte, 1);
    return;
  }
  // A console takes a double-byte character only whole, in one write.
  if (stream.pending_lead >= 0) {
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(stream.pending_lead), byte};
    stream.pending_lead = -1;
    write_raw(stream, pair, 2);
  } else if (IsDBCSLeadByteEx(932, byte)) {
    stream.pending_lead = byte;
  } else {
    write_raw(stream, &byte, 1);
  }
}

class Win32System final : public System {
 public:
  constexpr Win32System() = default;

  // A folder is refused with ERROR_ACCESS_DENIED by CreateFileA itself.
  Outcome open_read(const char* name) override {
    return open_file(name, GENERIC_READ, OPEN_EXISTING);
  }

  // A file that another process holds is refused with
  // ERROR_SHARING_VIOLATION.
  Outcome open_write(const char* name) override {
    Outcome opened = open_file(name, GENERIC_WRITE, OPEN_EXISTING);
    if (!opened.ok()) return opened;
    // Windows refuses a file with the read-only attribute itself; a host
    // that lets an administrator write it (Wine run by root) is held to
    // the same.
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = to_handle(static_cast<Handle>(opened.value));
    if (GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      CloseHandle(h);
      return Outcome::refused(kAccessDenied);
    }
    return opened;
  }

  Outcome create(const char* name) override {
    // Exclusive: the create follows a not-found open, and a file that
    // appeared in between is not ours to empty.
    return open_file(name, GENERIC_WRITE, CREATE_NEW);
  }

  Outcome read(Handle h, void* buffer, std::size_t count) override {
    auto* at = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      DWORD got = 0;
      if (!ReadFile(to_handle(h), at + done, chunk(count - done), &got, nullptr)) {
        return last_failure();
      }
      if (got == 0) break;
      done += got;
    }
    return Outcome::success(static_cast<std::int64_t>(done));
  }

  Outcome write(Handle h, const void* data, std::size_t count) override {
    const auto* at = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < count) {
      DWORD put = 0;
      if (!WriteFile(to_handle(h), at + done, chunk(count - done), &put, nullptr)) {
        return last_failure();
      }
      // A system that takes nothing and reports no error has no room.
      if (put == 0) return Outcome::refused(kDiskFull);
      done += put;
    }
    return Outcome::success(static_cast<std::int64_t>(done));
  }

  Outcome close(Handle h) override {
    if (!CloseHandle(to_handle(h))) return last_failure();
    return Outcome::success(0);
  }

  Outcome length(Handle h) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(to_handle(h), &size)) return last_failure();
    return Outcome::success(size.QuadPart);
  }

  void put_stdout(std::uint8_t byte) override { put(streams[0], byte); }
  void put_stderr(std::uint8_t byte) override { put(streams[1], byte); }

  [[noreturn]] void exit(int status) override { std::exit(status); }

 private:
  /// The part of `count` that one ReadFile or WriteFile takes.
  static DWORD chunk(std::size_t count) {
    constexpr std::size_t kLargest = 1u << 30;
    return static_cast<DWORD>(count < kLargest ? count : kLargest);
  }
};

constinit Win32System host;

}  // namespace

System& host_system() { return host; }

}  // namespace hanpat::platform
