// The services on Windows, through the Win32 API. With the POSIX layer the
// only file that includes operating-system headers.
//
// Names go to the ANSI functions byte for byte, in the process's code page.
// Win32's file errors are the MS-DOS failure numbers, so GetLastError's
// value is handed on unchanged; only the few numbers that MS-DOS never had
// are mapped, in the table below.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/beside_name.h"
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
    {ERROR_BUFFER_OVERFLOW, kPathNotFound},       // 111: a name too long
    {ERROR_DISK_FULL, kDiskFull},                 // 112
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

/// Opens `name` for `access`. While hanpat writes a file others may only
/// read it; while it reads one others may also write it, as the save does
/// when it reads the original through a second handle.
Outcome open_file(const char* name, DWORD access, DWORD disposition,
                  DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  const DWORD share = access == GENERIC_READ ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  return from_handle(CreateFileA(name, access, share, nullptr, disposition, attributes, nullptr));
}

/// The length of the folder part of `name`, its last '\', '/' or the ':'
/// of a drive included; 0 when the name has no folder part.
std::size_t folder_length(const char* name) {
  std::size_t length = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i) {
    // A Shift-JIS second byte may be '\': a double-byte character is
    // passed over whole.
    if (IsDBCSLeadByte(static_cast<BYTE>(name[i])) && name[i + 1] != '\0') {
      ++i;
    } else if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
      length = i + 1;
    }
  }
  return length;
}

/// A number that differs from one call to the next and from one process to
/// another, for names that must not collide.
unsigned long long unique_number() {
  static unsigned long long counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return (static_cast<unsigned long long>(now.QuadPart) << 16) ^ GetCurrentProcessId() ^
         (++counter << 48);
}

/// One of the two standard streams as hanpat writes to it.
struct Stream {
  DWORD id;          // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
  bool console;      // a console, set up for the run
  DWORD saved_mode;  // its console mode before
  int pending_lead;  // a Shift-JIS first byte held back, or -1
};

constinit Stream streams[2] = {{STD_OUTPUT_HANDLE, false, 0, -1},
                               {STD_ERROR_HANDLE, false, 0, -1}};
constinit bool consoles_prepared = false;
constinit UINT saved_code_page = 0;

/// The part of `count` that one ReadFile or WriteFile takes.
DWORD chunk(std::size_t count) {
  constexpr std::size_t kLargest = 1u << 30;
  return static_cast<DWORD>(count < kLargest ? count : kLargest);
}

/// Gives false when not every byte could be written.
bool write_raw(Stream& stream, const std::uint8_t* bytes, std::size_t count) {
  HANDLE h = GetStdHandle(stream.id);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  std::size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    if (!WriteFile(h, bytes + done, chunk(count - done), &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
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
      (void)write_raw(stream, &lone, 1);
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
  // Without the handler the console keeps code page 932 after the run; that
  // is all a refused registration costs.
  if (streams[0].console || streams[1].console) (void)std::atexit(restore_consoles);
}

/// Gives false when not every byte could be written.
bool put_bytes(Stream& stream, const std::uint8_t* bytes, std::size_t count) {
  if (!consoles_prepared) prepare_consoles();
  if (!stream.console) return write_raw(stream, bytes, count);
  // A console takes a double-byte character only whole, in one write: a
  // first byte at the end waits for its second.
  std::size_t start = 0;
  if (stream.pending_lead >= 0 && count > 0) {
    const std::uint8_t pair[2] = {static_cast<std::uint8_t>(stream.pending_lead), bytes[0]};
    stream.pending_lead = -1;
    if (!write_raw(stream, pair, 2)) return false;
    start = 1;
  }
  std::size_t end = start;
  while (end < count) {
    if (!IsDBCSLeadByteEx(932, bytes[end])) {
      ++end;
    } else if (end + 1 < count) {
      end += 2;
    } else {
      stream.pending_lead = bytes[end];
      break;
    }
  }
  return write_raw(stream, bytes + start, end - start);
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

  Outcome status(Handle h, FileStatus& status) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(to_handle(h), &info)) return last_failure();
    status.regular = GetFileType(to_handle(h)) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    status.links = info.nNumberOfLinks;
    // Windows keeps no permission bits, user and group numbers: the file's
    // attributes stand for the bits, and rename() keeps them.
    status.permissions = info.dwFileAttributes;
    status.owner = 0;
    status.group = 0;
    status.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) |
                                            info.nFileSizeLow);
    return Outcome::success(0);
  }

  Outcome sync(Handle h) override {
    if (!FlushFileBuffers(to_handle(h))) return last_failure();
    return Outcome::success(0);
  }

  Outcome real_name(const char* name, char* buffer) override {
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      const std::size_t length = std::strlen(name);
      if (length >= kMaxName) return Outcome::refused(kPathNotFound);
      std::memcpy(buffer, name, length + 1);
      return Outcome::success(static_cast<std::int64_t>(length));
    }
    // A symbolic link: the name of the file it leads to, without the "\\?\"
    // that Windows puts before a drive.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    DWORD length = GetFinalPathNameByHandleA(h, buffer, kMaxName, FILE_NAME_NORMALIZED);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (length == 0) return Outcome::refused(failure_from(error));
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    if (std::strncmp(buffer, "\\\\?\\", 4) == 0 && buffer[5] == ':') {
      length -= 4;
      std::memmove(buffer, buffer + 4, length + 1);
    }
    return Outcome::success(length);
  }

  Outcome create_beside(const char* target, char* buffer) override {
    // Hidden by its attribute. The file gets the folder's access rights, as
    // every new file there does: rights of its own would stay with the file
    // once it replaces the target.
    const std::size_t folder = folder_length(target);
    for (int attempt = 0; attempt < 16; ++attempt) {
      if (!beside_name(target, folder, unique_number(), buffer)) {
        return Outcome::refused(kPathNotFound);
      }
      Outcome created = open_file(buffer, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
      // Another file under the same name: choose another name.
      if (!created.ok() && created.failure == kFileExists) continue;
      return created;
    }
    return Outcome::refused(kGeneralFailure);
  }

  // Windows numbers no owners and groups, and the attributes that stand
  // for the permission bits go over to the new file in rename().
  Outcome copy_owner_and_mode(Handle, const FileStatus&) override { return Outcome::success(0); }

  // The new file takes the attributes of the one it replaces, as
  // ReplaceFile would give it (Wine's does not): set just before the move,
  // so that a failure or a crash in between leaves the old file as it was.
  Outcome rename(const char* from, const char* to) override {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;
    const DWORD old = GetFileAttributesA(to);
    // Windows never replaces a read-only file; Wine run by root would.
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0) {
      return Outcome::refused(kAccessDenied);
    }
    DWORD attributes = old == INVALID_FILE_ATTRIBUTES ? 0 : old & kSettable;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesA(from, attributes) ||
        !MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_failure();
    }
    return Outcome::success(0);
  }

  Outcome remove(const char* name) override {
    if (!DeleteFileA(name)) return last_failure();
    return Outcome::success(0);
  }

  // The move in rename() reaches the disk before it returns
  // (MOVEFILE_WRITE_THROUGH); the folder holds nothing more to flush.
  Outcome sync_folder_of(const char*) override { return Outcome::success(0); }

  void put_stdout(std::uint8_t byte) override { (void)put_bytes(streams[0], &byte, 1); }
  bool put_stdout_bytes(const void* data, std::size_t count) override {
    return put_bytes(streams[0], static_cast<const std::uint8_t*>(data), count);
  }
  void put_stderr(std::uint8_t byte) override { (void)put_bytes(streams[1], &byte, 1); }
  // A console shows the Shift-JIS texts through its code page 932.
  bool stderr_is_utf8_terminal() override { return false; }

  [[noreturn]] void exit(int status) override { std::exit(status); }
};

constinit Win32System host;

}  // namespace

System& host_system() { return host; }

}  // namespace hanpat::platform
