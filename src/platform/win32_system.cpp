// The services on Windows, through the Win32 API. With the POSIX layer the
// only file that includes operating-system headers.
//
// Names arrive in the process's ANSI code page, byte for byte. Files are
// reached through the wide calls with the name's long form ("\\?\" before
// the full name), so that a name longer than MAX_PATH works; the name is
// converted with the ANSI code page and made full by GetFullPathNameW, as
// the ANSI calls themselves do, so that the file meant is the same.
//
// Win32's file errors are the MS-DOS failure numbers, so GetLastError's
// value is handed on unchanged; only the few numbers that MS-DOS never had
// are mapped, in the table below.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "platform/system.h"
#include "platform/unique_number.h"

namespace hanpat::platform {
namespace {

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

/// A file read is opened so that others may read, write, rename and remove
/// it meanwhile: the save writes and replaces the file that the load holds
/// open, and a second run opens it to wait for the first.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// A file written may meanwhile be read, and replaced by the save's copy,
/// but never written by another program.
constexpr DWORD kShareWritten = FILE_SHARE_READ | FILE_SHARE_DELETE;

/// Releases what this layer allocates.
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};
/// A wide name, allocated here.
using WideName = std::unique_ptr<wchar_t[], FreeMemory>;

WideName allocate_wide(std::size_t count) {
  return WideName(static_cast<wchar_t*>(std::malloc(count * sizeof(wchar_t))));
}

/// The first `length` bytes of `name` in wide characters, converted with
/// the ANSI code page as the ANSI calls convert them.
Outcome to_wide(const char* name, std::size_t length, WideName& wide) {
  const int count = length == 0 ? 0
                                : MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(length),
                                                      nullptr, 0);
  if (length != 0 && count == 0) return last_failure();
  wide = allocate_wide(static_cast<std::size_t>(count) + 1);
  if (wide == nullptr) return Outcome::refused(kNoMemory);
  if (count != 0) MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(length), wide.get(), count);
  wide[count] = L'\0';
  return Outcome::success(count);
}

bool starts_with(const wchar_t* name, const wchar_t* prefix) {
  return std::wcsncmp(name, prefix, std::wcslen(prefix)) == 0;
}

/// The long form of `name`: its full name, with "\\?\" before a drive and
/// "\\?\UNC\" instead of the "\\" of a share, so that the wide calls take it
/// whatever its length. A name that is a device already ("\\.\NUL", as
/// GetFullPathNameW gives for "NUL") or in the long form is kept.
Outcome long_form(const wchar_t* name, WideName& path) {
  const DWORD needed = GetFullPathNameW(name, 0, nullptr, nullptr);
  if (needed == 0) return last_failure();
  // Room for the longest prefix, "\\?\UNC\" in place of "\\".
  WideName full = allocate_wide(needed + 8);
  if (full == nullptr) return Outcome::refused(kNoMemory);
  wchar_t* const start = full.get() + 8;
  const DWORD length = GetFullPathNameW(name, needed, start, nullptr);
  if (length == 0 || length >= needed) return last_failure();
  wchar_t* begin = start;
  if (starts_with(start, L"\\\\?\\") || starts_with(start, L"\\\\.\\")) {
    // As it is.
  } else if (starts_with(start, L"\\\\")) {
    begin = start - 6;
    std::copy_n(L"\\\\?\\UNC", 7, begin);
  } else {
    begin = start - 4;
    std::copy_n(L"\\\\?\\", 4, begin);
  }
  std::wmemmove(full.get(), begin, std::wcslen(begin) + 1);
  path = std::move(full);
  return Outcome::success(0);
}

/// The long form of the ANSI `name`.
Outcome long_name(const char* name, WideName& path) {
  WideName wide;
  Outcome converted = to_wide(name, std::strlen(name), wide);
  if (!converted.ok()) return converted;
  return long_form(wide.get(), path);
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

/// Stores `name` in `buffer` (kMaxName bytes) with '/' for every folder
/// separator, the form in which the save tells the folder from the leaf;
/// a drive's own folder ("C:F.pat") becomes "C:./F.pat", the same file.
Outcome separated_form(const char* name, char* buffer) {
  const std::size_t folder = folder_length(name);
  const bool drive_only = folder > 0 && name[folder - 1] == ':';
  const std::size_t length = std::strlen(name);
  if (length + (drive_only ? 2 : 0) >= kMaxName) return Outcome::refused(kPathNotFound);
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(name[i])) && name[i + 1] != '\0') {
      buffer[out++] = name[i++];
      buffer[out++] = name[i];
      continue;
    }
    buffer[out++] = name[i] == '\\' ? '/' : name[i];
    if (drive_only && i + 1 == folder) {
      buffer[out++] = '.';
      buffer[out++] = '/';
    }
  }
  buffer[out] = '\0';
  return Outcome::success(static_cast<std::int64_t>(out));
}

/// The identity of the open file `h`.
Outcome file_id(HANDLE h, FileId& id, BY_HANDLE_FILE_INFORMATION& info) {
  if (!GetFileInformationByHandle(h, &info)) return last_failure();
  id = FileId{info.dwVolumeSerialNumber,
              (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return Outcome::success(0);
}

/// What the layer keeps of a handle besides the handle: a folder's full
/// name, to which the leaves of the *_at calls are joined (Windows has no
/// calls relative to a folder's handle), and whether a file is locked.
struct Kept {
  Handle handle = -1;
  wchar_t* folder = nullptr;  ///< a folder's full name; nullptr for a file
  bool locked = false;
};

/// Few handles are open at once: the loaded file, the folder, the file
/// written and the copy.
constinit Kept kept[8];

Kept* find_kept(Handle h) {
  if (h < 0) return nullptr;
  for (Kept& entry : kept) {
    if (entry.handle == h) return &entry;
  }
  return nullptr;
}

Kept* free_entry() {
  for (Kept& entry : kept) {
    if (entry.handle < 0) return &entry;
  }
  return nullptr;
}

/// The long form of `leaf` in the folder open as `folder`.
Outcome name_at(Handle folder, const char* leaf, WideName& path) {
  const Kept* entry = find_kept(folder);
  if (entry == nullptr || entry->folder == nullptr) return Outcome::refused(kInvalidHandle);
  WideName wide_leaf;
  Outcome converted = to_wide(leaf, std::strlen(leaf), wide_leaf);
  if (!converted.ok()) return converted;
  const std::size_t folder_length = std::wcslen(entry->folder);
  const bool separated = folder_length > 0 && entry->folder[folder_length - 1] == L'\\';
  const auto leaf_length = static_cast<std::size_t>(converted.value);
  WideName joined = allocate_wide(folder_length + 1 + leaf_length + 1);
  if (joined == nullptr) return Outcome::refused(kNoMemory);
  std::wmemcpy(joined.get(), entry->folder, folder_length);
  std::size_t at = folder_length;
  if (!separated) joined[at++] = L'\\';
  std::wmemcpy(joined.get() + at, wide_leaf.get(), leaf_length + 1);
  // Made full once more: Windows drops a leaf's trailing dots and spaces,
  // and a leaf such as "NUL" names the device, as with the ANSI calls.
  return long_form(joined.get(), path);
}

/// Where the lock lies: the last byte that a file may have, which no file
/// that hanpat reads has. Windows locks are mandatory, so a lock over the
/// file's bytes would refuse the reads and writes of every other handle,
/// the save's own among them (its write in place, its put-back); a lock
/// past any file's end keeps runs on the same file apart and leaves the
/// bytes free.
constexpr DWORD kLockOffsetLow = 0xFFFFFFFF;
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

OVERLAPPED lock_place() {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  return at;
}

/// A positioned transfer: the offset goes with the call.
OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

/// The part of `count` that one ReadFile or WriteFile takes.
DWORD chunk(std::size_t count) {
  constexpr std::size_t kLargest = 1u << 30;
  return static_cast<DWORD>(count < kLargest ? count : kLargest);
}

/// The attributes that a replacing file takes over from the one it
/// replaces.
constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

/// ReplaceFileW's failures after which the plain move is tried: the old
/// file could not be moved aside, or was and the new one could not follow
/// (its name is free then), or is gone.
constexpr DWORD kMoveInstead[] = {
    ERROR_FILE_NOT_FOUND,
    ERROR_UNABLE_TO_REMOVE_REPLACED,   // 1175
    ERROR_UNABLE_TO_MOVE_REPLACEMENT,  // 1176
};

bool move_instead(DWORD error) {
  for (DWORD row : kMoveInstead) {
    if (row == error) return true;
  }
  return false;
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

/// Fills `status` for the open file or folder `h`.
Outcome status_of(HANDLE h, FileStatus& status) {
  status = FileStatus{};
  // A console, a pipe or a device such as NUL has no length to be had.
  status.kind = FileKind::other;
  if (GetFileType(h) != FILE_TYPE_DISK) return Outcome::success(0);
  BY_HANDLE_FILE_INFORMATION info;
  Outcome known = file_id(h, status.id, info);
  if (!known.ok()) return known;
  status.kind =
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder : FileKind::regular;
  status.links = info.nNumberOfLinks;
  // Windows keeps no permission bits, user and group numbers: the file's
  // attributes stand for the bits, and rename_at keeps them.
  status.permissions = info.dwFileAttributes;
  status.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return Outcome::success(0);
}

class Win32System final : public System {
 public:
  constexpr Win32System() = default;

  // A folder is refused with ERROR_ACCESS_DENIED by CreateFileW itself.
  Outcome open_read(const char* name) override {
    WideName path;
    Outcome named = long_name(name, path);
    if (!named.ok()) return named;
    return from_handle(CreateFileW(path.get(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  Outcome identify(const char* name, FileId& id) override {
    WideName path;
    Outcome named = long_name(name, path);
    if (!named.ok()) return named;
    // No access asked for: any file may be identified, held open by whoever.
    HANDLE h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    BY_HANDLE_FILE_INFORMATION info;
    Outcome known = file_id(h, id, info);
    CloseHandle(h);
    return known;
  }

  Outcome real_name(const char* name, char* buffer) override {
    WideName path;
    Outcome named = long_name(name, path);
    const DWORD attributes =
        named.ok() ? GetFileAttributesW(path.get()) : DWORD{INVALID_FILE_ATTRIBUTES};
    // No file, or none that is a link: the name itself.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return separated_form(name, buffer);
    }
    HANDLE h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    constexpr DWORD kLongest = 32768;
    static wchar_t final_name[kLongest];
    const DWORD length = GetFinalPathNameByHandleW(h, final_name, kLongest, FILE_NAME_NORMALIZED);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (length == 0) return Outcome::refused(failure_from(error));
    if (length >= kLongest) return Outcome::refused(kPathNotFound);
    // Without the long form's prefix, so that the name reads as a user's.
    wchar_t* start = final_name;
    if (starts_with(final_name, L"\\\\?\\UNC\\")) {
      start = final_name + 6;
      start[0] = L'\\';
    } else if (starts_with(final_name, L"\\\\?\\")) {
      start = final_name + 4;
    }
    static char ansi[kMaxName];
    BOOL defaulted = FALSE;
    const int converted = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, start, -1, ansi,
                                              static_cast<int>(kMaxName), nullptr, &defaulted);
    // A name too long, or one that the ANSI code page cannot spell.
    if (converted == 0 || defaulted) return Outcome::refused(kPathNotFound);
    return separated_form(ansi, buffer);
  }

  Outcome open_folder(const char* name, FolderStatus& status) override {
    // Windows keeps no flags that would refuse a rename in a folder.
    status.append_only = false;
    Kept* entry = free_entry();
    if (entry == nullptr) return Outcome::refused(kTooManyOpenFiles);
    const std::size_t length = folder_length(name);
    WideName wide;
    Outcome converted = length == 0 ? to_wide(".", 1, wide) : to_wide(name, length, wide);
    if (!converted.ok()) return converted;
    const DWORD needed = GetFullPathNameW(wide.get(), 0, nullptr, nullptr);
    if (needed == 0) return last_failure();
    WideName full = allocate_wide(needed);
    if (full == nullptr) return Outcome::refused(kNoMemory);
    const DWORD got = GetFullPathNameW(wide.get(), needed, full.get(), nullptr);
    if (got == 0 || got >= needed) return last_failure();
    WideName path;
    Outcome named = long_form(full.get(), path);
    if (!named.ok()) return named;
    // Held without leave to rename or remove the folder while the save works
    // in it, so that the name stays the folder's; where that cannot be had,
    // a handle that only stands for it.
    HANDLE h = CreateFileW(path.get(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                      nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
      // The folder itself is what is missing.
      const DWORD error = GetLastError();
      return Outcome::refused(error == ERROR_FILE_NOT_FOUND ? kPathNotFound : failure_from(error));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(h);
      return Outcome::refused(kPathNotFound);
    }
    entry->handle = HandleToLong(h);
    entry->folder = full.release();
    return Outcome::success(entry->handle);
  }

  Outcome open_write_at(Handle folder, const char* leaf) override {
    WideName path;
    Outcome named = name_at(folder, leaf, path);
    if (!named.ok()) return named;
    // A link or another reparse point is opened itself, never followed.
    HANDLE h = CreateFileW(path.get(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareWritten, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    // Windows refuses a file with the read-only attribute itself; a host
    // that lets an administrator write it (Wine run by root) is held to
    // the same.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
      Outcome failed = last_failure();
      CloseHandle(h);
      return failed;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      CloseHandle(h);
      return Outcome::refused(kAccessDenied);
    }
    return from_handle(h);
  }

  // A pipe or a device opened as a shell's redirection opens it.
  Outcome open_stream_at(Handle folder, const char* leaf) override {
    WideName path;
    Outcome named = name_at(folder, leaf, path);
    if (!named.ok()) return named;
    return from_handle(CreateFileW(path.get(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  Outcome create_at(Handle folder, const char* leaf, bool hidden) override {
    WideName path;
    Outcome named = name_at(folder, leaf, path);
    if (!named.ok()) return named;
    // The file gets the folder's access rights, as every new file there
    // does; a copy that replaces a file is given the file's own by
    // ReplaceFileW.
    return from_handle(CreateFileW(path.get(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                   kShareWritten, nullptr, CREATE_NEW,
                                   hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  }

  // The new file takes the attributes of the one it replaces, which
  // ReplaceFileW would give it too (Wine's does not): set just before the
  // move, so that a failure or a crash in between leaves the old file as it
  // was. ReplaceFileW keeps the old file's security descriptor; where it
  // cannot replace, the move does, and the new file keeps the folder's
  // access rights.
  Outcome rename_at(Handle folder, const char* from, const char* to) override {
    WideName source;
    WideName target;
    Outcome named = name_at(folder, from, source);
    if (named.ok()) named = name_at(folder, to, target);
    if (!named.ok()) return named;
    const DWORD old = GetFileAttributesW(target.get());
    // Windows never replaces a read-only file; Wine run by root would.
    if (old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0) {
      return Outcome::refused(kAccessDenied);
    }
    DWORD attributes = old == INVALID_FILE_ATTRIBUTES ? 0 : old & kSettable;
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileAttributesW(source.get(), attributes)) return last_failure();
    // ReplaceFileW needs a file to replace.
    if (old != INVALID_FILE_ATTRIBUTES) {
      // A file that another program holds open without leave to remove it
      // can be neither replaced nor moved; asked first, because Wine's
      // ReplaceFileW leaves an empty file of its own beside it then.
      HANDLE probe = CreateFileW(target.get(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (probe == INVALID_HANDLE_VALUE) return last_failure();
      CloseHandle(probe);
      // With a backup name, a replacement that fails half way (1176) leaves
      // both files under their own names; without one the old file would be
      // gone and the new one still under its hidden name, which the save
      // removes after a failure. The backup, the old file, goes once the new
      // one has taken its place; should that fail, it is left beside.
      const std::size_t length = std::wcslen(source.get());
      WideName backup = allocate_wide(length + 5);
      if (backup == nullptr) return Outcome::refused(kNoMemory);
      std::wmemcpy(backup.get(), source.get(), length);
      std::wmemcpy(backup.get() + length, L".old", 5);
      if (ReplaceFileW(target.get(), source.get(), backup.get(), 0, nullptr, nullptr)) {
        (void)DeleteFileW(backup.get());
        return Outcome::success(0);
      }
      const DWORD error = GetLastError();
      if (!move_instead(error)) return Outcome::refused(failure_from(error));
    }
    if (!MoveFileExW(source.get(), target.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_failure();
    }
    return Outcome::success(0);
  }

  Outcome remove_at(Handle folder, const char* leaf) override {
    WideName path;
    Outcome named = name_at(folder, leaf, path);
    if (!named.ok()) return named;
    if (!DeleteFileW(path.get())) return last_failure();
    return Outcome::success(0);
  }

  Outcome exchange_at(Handle, const char*, const char*) override {
    return Outcome::refused(kNotSupported);
  }

  // The name as typed, which ReplaceFileW takes for the file's own.
  Outcome listed_name(Handle, const char* leaf, char* buffer) override {
    const std::size_t length = std::strlen(leaf);
    if (length >= kMaxName) return Outcome::refused(kPathNotFound);
    std::memcpy(buffer, leaf, length + 1);
    return Outcome::success(static_cast<std::int64_t>(length));
  }

  Outcome status_at(Handle folder, const char* leaf, FileStatus& status) override {
    WideName path;
    Outcome named = name_at(folder, leaf, path);
    if (!named.ok()) return named;
    // No access asked for, and a link opened itself: any name may be looked
    // at, whoever holds its file open.
    HANDLE h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    Outcome known = status_of(h, status);
    if (known.ok() && (status.permissions & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      status.kind = FileKind::other;
    }
    CloseHandle(h);
    return known;
  }

  Outcome lock(Handle h) override {
    Kept* entry = free_entry();
    // No room to remember the lock, which must be undone at the close: the
    // run goes on without it.
    if (entry == nullptr) return Outcome::success(0);
    // Waits while another handle holds it, as flock does.
    OVERLAPPED at = lock_place();
    if (!LockFileEx(to_handle(h), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      if (GetLastError() == ERROR_LOCK_VIOLATION) return Outcome::refused(kLockViolation);
      // A file system or device that takes no lock: the run goes on
      // without.
      return Outcome::success(0);
    }
    entry->handle = h;
    entry->locked = true;
    return Outcome::success(1);
  }

  Outcome read(Handle h, void* buffer, std::size_t count, std::int64_t offset) override {
    OVERLAPPED place = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(to_handle(h), buffer, chunk(count), &got, &place)) {
      // A positioned read at the end gives this rather than 0 bytes.
      if (GetLastError() == ERROR_HANDLE_EOF) return Outcome::success(0);
      return last_failure();
    }
    return Outcome::success(got);
  }

  Outcome write(Handle h, const void* data, std::size_t count, std::int64_t offset) override {
    OVERLAPPED place = at_offset(offset);
    DWORD put = 0;
    // A pipe or a console has no positions: written where it stands.
    if (!WriteFile(to_handle(h), data, chunk(count), &put, offset < 0 ? nullptr : &place)) {
      return last_failure();
    }
    return Outcome::success(put);
  }

  Outcome truncate(Handle h, std::int64_t length) override {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(to_handle(h), FileEndOfFileInfo, &end, sizeof end)) {
      return last_failure();
    }
    return Outcome::success(0);
  }

  Outcome close(Handle h) override {
    if (Kept* entry = find_kept(h)) {
      // Undone before the close: Windows may release a closed handle's
      // locks only some time later.
      if (entry->locked) {
        OVERLAPPED at = lock_place();
        UnlockFileEx(to_handle(h), 0, 1, 0, &at);
      }
      std::free(entry->folder);
      *entry = Kept{};
    }
    if (!CloseHandle(to_handle(h))) return last_failure();
    return Outcome::success(0);
  }

  Outcome status(Handle h, FileStatus& status) override { return status_of(to_handle(h), status); }

  Outcome sync(Handle h) override {
    // A folder holds nothing more to flush: the move in rename_at reaches
    // the disk before it returns (MOVEFILE_WRITE_THROUGH), and NTFS logs
    // ReplaceFileW's renames as it logs every change of its folders.
    const Kept* entry = find_kept(h);
    if (entry != nullptr && entry->folder != nullptr) return Outcome::success(0);
    if (!FlushFileBuffers(to_handle(h))) return last_failure();
    return Outcome::success(0);
  }

  // Windows keeps nothing that only an empty file takes, and no capability.
  Outcome prepare_copy(Handle, Handle) override { return Outcome::success(0); }

  // Windows numbers no owners, groups and modes: what users see besides
  // the bytes is the attributes, and the security descriptor, which
  // ReplaceFileW keeps.
  Outcome copy_attributes(Handle from, Handle to) override {
    FILE_BASIC_INFO wanted;
    FILE_BASIC_INFO have;
    if (!GetFileInformationByHandleEx(to_handle(from), FileBasicInfo, &wanted, sizeof wanted) ||
        !GetFileInformationByHandleEx(to_handle(to), FileBasicInfo, &have, sizeof have)) {
      return last_failure();
    }
    have.FileAttributes = (have.FileAttributes & ~kSettable) | (wanted.FileAttributes & kSettable);
    if (have.FileAttributes == 0) have.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(to_handle(to), FileBasicInfo, &have, sizeof have)) {
      return last_failure();
    }
    return Outcome::success(0);
  }

  // Windows has no set-ID bits and no capabilities, and a write takes
  // nothing else away.
  Outcome read_privileges(Handle, Privileges& privileges) override {
    privileges = Privileges{};
    return Outcome::success(0);
  }
  Outcome restore_privileges(Handle, const Privileges&) override { return Outcome::success(0); }

  std::uint64_t unique_number() override {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return mix_unique_number(static_cast<std::uint64_t>(now.QuadPart), GetCurrentProcessId());
  }

  // A console's Ctrl+C and Ctrl+Break end the process by ExitProcess,
  // between any two calls; nothing here holds them back.
  void hold_signals() override {}
  void release_signals() override {}

  bool put_stdout_bytes(const void* data, std::size_t count) override {
    return put_bytes(streams[0], static_cast<const std::uint8_t*>(data), count);
  }
  bool put_stderr_bytes(const void* data, std::size_t count) override {
    return put_bytes(streams[1], static_cast<const std::uint8_t*>(data), count);
  }
  // A console shows the Shift-JIS texts through its code page 932.
  bool stderr_is_utf8_terminal() override { return false; }

  [[noreturn]] void exit(int status) override { std::exit(status); }
};

constinit Win32System host;

}  // namespace

System& host_system() { return host; }

// Windows ends no process for a write past a limit or into a closed pipe.
void prepare_process() {}

}  // namespace hanpat::platform
