// The services on Windows, through the Win32 API. With the Linux layer the
// only file that includes operating-system headers.
//
// Names arrive in the process's ANSI code page, byte for byte; hanpat.exe's
// own come from its UTF-16 command line, converted without look-alikes
// (ansi_arguments), so that a name is never another file's. Files are
// reached through the wide calls with the name's long form ("\\?\" before
// the full name), so that a name longer than MAX_PATH works; the name is
// converted with the ANSI code page and made full by GetFullPathNameW, as
// the ANSI calls themselves do, so that the file meant is the same.
//
// Win32's file errors are the MS-DOS failure numbers, so GetLastError's
// value is handed on unchanged; only the few numbers that MS-DOS never had
// are mapped, in the table below.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

#include "platform/command_line.h"
#include "platform/system.h"
#include "platform/unique_number.h"
#include "platform/win32_choices.h"

namespace hanpat::platform {
namespace {

/// A Win32 error that MinGW's headers do not name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;
/// Classes of SetFileInformationByHandle (Windows 10 and later) that MinGW's
/// headers name only for newer targets than this build's.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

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
    // ReplaceFileW's failures, each a switch refused, as a rename refused
    // on Linux: the old file could not be moved aside (1175), the new one
    // could not take its place (1176), or not after the old one had been
    // moved to the backup name (1177).
    {ERROR_UNABLE_TO_REMOVE_REPLACED, kAccessDenied},     // 1175
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT, kAccessDenied},    // 1176
    {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, kAccessDenied},  // 1177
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

/// Whether the process runs under Wine, whose ntdll exports its version.
bool under_wine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

/// Set by the layer's tests alone (allow_copies_under_wine).
constinit bool copies_allowed_under_wine = false;

/// Whether a copy made now could not be given all that a file carries.
bool copies_lose_attributes() {
  return win32::copies_lose_attributes(under_wine(), copies_allowed_under_wine);
}

/// The failure of a call on the long-form `path` that has just failed.
/// Wine gives a general failure for a Linux path over 4,096 bytes: where
/// the name shows that length, the name is too long.
Outcome last_failure_at(const wchar_t* path) {
  const DWORD error = GetLastError();
  const wchar_t* unix_part = path;
  // "\\?\" and a drive's "Z:" are no part of the path that Linux sees.
  if (std::wcsncmp(unix_part, L"\\\\?\\", 4) == 0) unix_part += 4;
  if (unix_part[0] != L'\0' && unix_part[1] == L':') unix_part += 2;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, unix_part, -1, nullptr, 0, nullptr, nullptr);
  if (bytes > 0 &&
      win32::refused_for_length(error, under_wine(), static_cast<std::size_t>(bytes - 1))) {
    return Outcome::refused(kPathNotFound);
  }
  return Outcome::refused(failure_from(error));
}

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
struct HandleRecord {
  Handle handle = -1;
  wchar_t* folder = nullptr;  ///< a folder's full name; nullptr for a file
  bool locked = false;
  /// A folder that could not be opened, for which the handle only stands.
  bool unopened = false;
};

/// Few handles are open at once: the loaded file, the folder, the file
/// written and the copy.
constinit HandleRecord records[8];

HandleRecord* find_record(Handle h) {
  if (h < 0) return nullptr;
  for (HandleRecord& entry : records) {
    if (entry.handle == h) return &entry;
  }
  return nullptr;
}

HandleRecord* free_entry() {
  for (HandleRecord& entry : records) {
    if (entry.handle < 0) return &entry;
  }
  return nullptr;
}

/// The long form of `leaf` in the folder open as `folder`.
Outcome name_at(Handle folder, const char* leaf, WideName& path) {
  const HandleRecord* entry = find_record(folder);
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

/// Opens `leaf` in the folder open as `folder` as `h`, with no access asked
/// for and a link opened itself: any name may be looked at, whoever holds
/// its file open.
Outcome look_at(Handle folder, const char* leaf, HANDLE& h) {
  WideName path;
  Outcome named = name_at(folder, leaf, path);
  if (!named.ok()) return named;
  h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_failure_at(path.get());
  return Outcome::success(0);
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

/// Opens the existing `path` for writing, as a device or a pipe is written:
/// shared with every other handle.
Outcome open_stream_path(const WideName& path) {
  return from_handle(CreateFileW(path.get(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

/// Where final_name leaves the name: the longest that the wide calls take.
constexpr DWORD kLongestWide = 32768;

/// The full name under which the open file or folder `h` is reached now,
/// without the long form's prefix: each folder's and the leaf's long name
/// as the disk spells it (never an 8.3 name, nor the case of a name as
/// typed), and where a link leads (a Linux symbolic link under Wine, which
/// shows it as a plain file). Kept in a buffer of the layer's own.
Outcome final_name(HANDLE h, const wchar_t*& name) {
  static wchar_t found[kLongestWide];
  const DWORD length = GetFinalPathNameByHandleW(h, found, kLongestWide, FILE_NAME_NORMALIZED);
  if (length == 0) return last_failure();
  if (length >= kLongestWide) return Outcome::refused(kPathNotFound);
  wchar_t* start = found;
  if (starts_with(found, L"\\\\?\\UNC\\")) {
    start = found + 6;
    start[0] = L'\\';
  } else if (starts_with(found, L"\\\\?\\")) {
    start = found + 4;
  }
  name = start;
  return Outcome::success(static_cast<std::int64_t>(std::wcslen(start)));
}

/// `name` in the ANSI code page, in `buffer` (kMaxName bytes); refused with
/// kPathNotFound when it is too long or has a character that the code page
/// cannot spell (best-fit substitutes are no spelling: they name another
/// file).
Outcome to_ansi(const wchar_t* name, char* buffer) {
  BOOL defaulted = FALSE;
  const int converted = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, -1, buffer,
                                            static_cast<int>(kMaxName), nullptr, &defaulted);
  if (converted == 0 || defaulted) return Outcome::refused(kPathNotFound);
  return Outcome::success(converted - 1);
}

/// The last component of the wide `name`.
const wchar_t* wide_leaf(const wchar_t* name) {
  const wchar_t* slash = std::wcsrchr(name, L'\\');
  return slash == nullptr ? name : slash + 1;
}

/// Whether the leaf of the full wide `name` takes at most 255 bytes in
/// UTF-8, as a Linux folder entry does.
bool fits_in_utf8(const wchar_t* name) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide_leaf(name), -1, nullptr, 0, nullptr, nullptr);
  return bytes > 0 && bytes - 1 <= 255;
}

/// `name` (a full long-form name) with `tag` put in after its last
/// ".hanpat-", or added at its end when it has none.
WideName tagged(const wchar_t* name, const wchar_t* tag) {
  const std::size_t length = std::wcslen(name);
  const std::size_t tag_length = std::wcslen(tag);
  WideName out = allocate_wide(length + tag_length + 9);
  if (out == nullptr) return out;
  const wchar_t* mark = nullptr;
  for (const wchar_t* at = std::wcsstr(wide_leaf(name), L".hanpat-"); at != nullptr;
       at = std::wcsstr(at + 1, L".hanpat-")) {
    mark = at;
  }
  if (mark == nullptr) {
    std::wmemcpy(out.get(), name, length);
    std::wmemcpy(out.get() + length, L".hanpat-", 8);
    std::wmemcpy(out.get() + length + 8, tag, tag_length + 1);
    return out;
  }
  const auto before = static_cast<std::size_t>(mark - name) + 8;
  std::wmemcpy(out.get(), name, before);
  std::wmemcpy(out.get() + before, tag, tag_length);
  std::wmemcpy(out.get() + before + tag_length, name + before, length - before + 1);
  return out;
}

/// The identity of the file that the long-form `path` names, a link itself.
bool id_at(const wchar_t* path, FileId& id) {
  HANDLE h = CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = file_id(h, id, info).ok();
  CloseHandle(h);
  return known;
}

/// Renames the file at `source` to `target`, replacing a file there in one
/// step, so that the name holds the old file or the new one at every
/// moment: by the source's handle (which needs DELETE access), with POSIX
/// semantics first (Windows 10 and later on NTFS), which replace a file
/// that handles hold open, then without; where the file system takes
/// neither, by MoveFileExW. Gives the Win32 error, or ERROR_SUCCESS.
DWORD move_in_one_step(const wchar_t* source, const wchar_t* target) {
  HANDLE h = CreateFileW(source, DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  const std::size_t length = std::wcslen(target);
  const std::size_t size = sizeof(FILE_RENAME_INFO) + length * sizeof(wchar_t);
  std::unique_ptr<void, FreeMemory> room(std::calloc(1, size));
  if (room == nullptr) {
    CloseHandle(h);
    return ERROR_OUTOFMEMORY;
  }
  auto* info = static_cast<FILE_RENAME_INFO*>(room.get());
  info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  std::wmemcpy(info->FileName, target, length + 1);
  const auto size_dword = static_cast<DWORD>(size);
  // The flags of the newer class take the place of ReplaceIfExists, in the
  // same structure.
  const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(info, &flags, sizeof flags);
  DWORD error = ERROR_SUCCESS;
  if (!SetFileInformationByHandle(h, kFileRenameInfoEx, info, size_dword)) {
    error = GetLastError();
    if (win32::unknown_class(error)) {
      const DWORD replace = 0;
      std::memcpy(info, &replace, sizeof replace);
      info->ReplaceIfExists = TRUE;
      error = SetFileInformationByHandle(h, FileRenameInfo, info, size_dword) ? ERROR_SUCCESS
                                                                             : GetLastError();
    }
  }
  CloseHandle(h);
  if (!win32::unknown_class(error)) return error;
  return MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? ERROR_SUCCESS
             : GetLastError();
}

/// Removes the file at `path` from its folder now, also while other
/// programs hold it open (POSIX semantics, Windows 10 and later on NTFS);
/// elsewhere it goes once the last handle on it is closed.
void remove_now(const wchar_t* path) {
  HANDLE h = CreateFileW(path, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    const bool gone = SetFileInformationByHandle(h, kFileDispositionInfoEx, &flags, sizeof flags);
    CloseHandle(h);
    if (gone) return;
  }
  (void)DeleteFileW(path);
}

/// Whether the DACL of the file open as `h` holds an entry of its own, or
/// takes none from its folder: a new file there would not have it.
bool own_access_list(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  win32::AccessList list{};
  list.readable = GetSecurityDescriptorControl(descriptor, &control, &revision) != FALSE;
  list.present = dacl != nullptr;
  list.protected_list = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; list.present && !list.entry_of_its_own && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    // An entry that cannot be read may be one of its own.
    list.entry_of_its_own = !GetAce(dacl, i, &entry) ||
                            (static_cast<ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0;
  }
  LocalFree(descriptor);
  return win32::own_access_list(list);
}

/// What the file at `path`, with the attributes `attributes`, carries that
/// ReplaceFileW gives the file that replaces it and a new file beside it
/// lacks; whatever cannot be read is taken as there. Every fact is read,
/// also where an earlier one settles the choice, so that each is seen by
/// the layer's tests.
win32::Carried carried_facts(const wchar_t* path, DWORD attributes) {
  win32::Carried carried{};
  carried.compressed_or_encrypted =
      (attributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED)) != 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  carried.short_name = search == INVALID_HANDLE_VALUE || found.cAlternateFileName[0] != L'\0';
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  WIN32_FIND_STREAM_DATA stream;
  HANDLE streams = FindFirstStreamW(path, FindStreamInfoStandard, &stream, 0);
  if (streams == INVALID_HANDLE_VALUE) {
    carried.named_stream = GetLastError() != ERROR_HANDLE_EOF;
  } else {
    do {
      carried.named_stream = std::wcscmp(stream.cStreamName, L"::$DATA") != 0;
    } while (!carried.named_stream && FindNextStreamW(streams, &stream));
    FindClose(streams);
  }
  HANDLE h = CreateFileW(path, READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    carried.object_id = true;
    carried.own_access_list = true;
    return carried;
  }
  FILE_OBJECTID_BUFFER object{};
  DWORD returned = 0;
  carried.object_id = DeviceIoControl(h, FSCTL_GET_OBJECT_ID, nullptr, 0, &object, sizeof object,
                                      &returned, nullptr) != FALSE;
  carried.own_access_list = own_access_list(h);
  CloseHandle(h);
  return carried;
}

/// Replaces the file at `target`, whose identity is `old_id`, with the one
/// at `source` through ReplaceFileW, which gives the new file all that
/// carried_facts looks for. The old file is moved to the backup name
/// `backup` first (or, where none is given, the source's name with
/// "old-" in it), which the cleanup line of the manual page never matches,
/// and goes once the new one is in its place. When the replacement fails
/// after the old file was moved aside, it is put back under its name,
/// without replacing a file that another program put there meanwhile; if
/// that fails too, it stays under the backup name, the only copy of the
/// font. Gives the Win32 error, or ERROR_SUCCESS.
DWORD replace_through_backup(const wchar_t* source, const wchar_t* target, const FileId& old_id,
                             const wchar_t* backup) {
  WideName made;
  if (backup == nullptr) {
    made = tagged(source, L"old-");
    if (made == nullptr) return ERROR_OUTOFMEMORY;
    backup = made.get();
  }
  if (ReplaceFileW(target, source, backup, 0, nullptr, nullptr)) {
    remove_now(backup);
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  FileId moved{};
  const bool found = id_at(backup, moved);
  if (win32::put_back(found, moved == old_id)) {
    (void)MoveFileExW(backup, target, MOVEFILE_WRITE_THROUGH);
  }
  return error;
}

/// Puts the file at `source` in the place of `target`: in one step, or
/// through ReplaceFileW where the old file carries what only that keeps,
/// or where the one step is refused because a handle holds the old file
/// open (Windows before its POSIX-semantics rename, and Wine, refuse to
/// replace an open file). The new file takes the old one's attributes, set just before, so
/// that a failure leaves the old file as it was. A `target` that holds no
/// file is refused with kFileNotFound when `must_exist`, and never brought
/// back after ReplaceFileW found it gone. ReplaceFileW moves the old file
/// to `backup` (replace_through_backup).
Outcome put_in_place(const wchar_t* source, const wchar_t* target, bool must_exist,
                     const wchar_t* backup) {
  const DWORD old = GetFileAttributesW(target);
  const bool exists = old != INVALID_FILE_ATTRIBUTES;
  // Windows never replaces a read-only file; Wine run by root would.
  const win32::Switch way = win32::first_switch(
      exists, must_exist, (old & FILE_ATTRIBUTE_READONLY) != 0,
      exists && win32::kept_only_by_replace_file(carried_facts(target, old), under_wine()));
  if (way == win32::Switch::not_found) return Outcome::refused(kFileNotFound);
  if (way == win32::Switch::read_only) return Outcome::refused(kAccessDenied);
  FileId old_id{};
  if (exists) {
    // A file that another program holds open without leave to remove it can
    // be neither replaced nor moved; asked first, because Wine's
    // ReplaceFileW leaves an empty file of its own beside it then.
    HANDLE probe = CreateFileW(target, DELETE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return last_failure();
    BY_HANDLE_FILE_INFORMATION info;
    const Outcome known = file_id(probe, old_id, info);
    CloseHandle(probe);
    if (!known.ok()) return known;
  }
  DWORD attributes = exists ? old & kSettable : 0;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(source, attributes)) return last_failure();
  bool through_backup = way == win32::Switch::through_backup;
  DWORD error = ERROR_SUCCESS;
  if (!through_backup) {
    error = move_in_one_step(source, target);
    through_backup = win32::through_backup_after(error, exists);
  }
  if (through_backup) error = replace_through_backup(source, target, old_id, backup);
  if (error == ERROR_SUCCESS) return Outcome::success(0);
  return Outcome::refused(failure_from(error));
}

/// Holds a console's Ctrl+C and Ctrl+Break while a save is under way, and
/// makes its close, log-off or shutdown wait for the save's end (Windows
/// gives a handler about five seconds before it ends the process).
constinit std::atomic<bool> held_interrupt{false};
constinit HANDLE save_over = nullptr;

BOOL WINAPI hold_console_events(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      held_interrupt = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (save_over != nullptr) WaitForSingleObject(save_over, INFINITE);
      // The handlers after this one, at last the default's, end the process.
      return FALSE;
    default:
      return FALSE;
  }
}

class Win32System final : public System {
 public:
  constexpr Win32System() = default;

  // A folder is refused with ERROR_ACCESS_DENIED by CreateFileW itself.
  Outcome open_read(const char* name, FileStatus& status) override {
    WideName path;
    Outcome named = long_name(name, path);
    if (!named.ok()) return named;
    HANDLE h = CreateFileW(path.get(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure_at(path.get());
    if (!status_of(h, status).ok()) {
      status = FileStatus{};
      status.kind = FileKind::other;
      status.size = -1;
    }
    return from_handle(h);
  }

  Outcome identify(const char* name, FileId& id) override {
    WideName path;
    Outcome named = long_name(name, path);
    if (!named.ok()) return named;
    // No access asked for: any file may be identified, held open by whoever.
    HANDLE h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure_at(path.get());
    BY_HANDLE_FILE_INFORMATION info;
    Outcome known = file_id(h, id, info);
    CloseHandle(h);
    return known;
  }

  Outcome open_stream(const char* name) override {
    WideName path;
    Outcome named = long_name(name, path);
    return named.ok() ? open_stream_path(path) : named;
  }

  // The name as the disk spells it, where a link leads; the name itself
  // where no file has it, or where the ANSI code page cannot spell that (a
  // folder named outside it and reached by its 8.3 name is found so too).
  Outcome real_name(const char* name, char* buffer) override {
    if (std::strlen(name) >= kMaxName) return Outcome::refused(kPathNotFound);
    WideName path;
    Outcome named = long_name(name, path);
    const DWORD attributes =
        named.ok() ? GetFileAttributesW(path.get()) : DWORD{INVALID_FILE_ATTRIBUTES};
    if (attributes == INVALID_FILE_ATTRIBUTES) return separated_form(name, buffer);
    HANDLE h = CreateFileW(path.get(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A link that leads nowhere has no file to stand for.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return last_failure();
      return separated_form(name, buffer);
    }
    const wchar_t* final = nullptr;
    Outcome found = final_name(h, final);
    CloseHandle(h);
    static char ansi[kMaxName];
    if (found.ok()) found = to_ansi(final, ansi);
    if (!found.ok()) {
      // A link's target that cannot be spelled cannot be reached by name.
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return found;
      return separated_form(name, buffer);
    }
    return separated_form(ansi, buffer);
  }

  Outcome folder_status(Handle folder, FolderStatus& status) override {
    const HandleRecord* entry = find_record(folder);
    if (entry == nullptr || entry->folder == nullptr) return Outcome::refused(kInvalidHandle);
    // Windows keeps no flags that would refuse a rename in a folder.
    status = FolderStatus{};
    status.flags_unknown = entry->unopened;
    status.copies_lose_attributes = copies_lose_attributes();
    // A name may be typed in another case or as its 8.3 form.
    status.folds_case = true;
    return Outcome::success(0);
  }

  Outcome open_folder(const char* name) override {
    HandleRecord* entry = free_entry();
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
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
      // A folder that the user may pass through but not open (Wine opens a
      // folder as Linux reads it, which a mode such as 0711 refuses). Its
      // full name is all that a write in place needs of it; the replacing
      // path needs its handle, so the file is written in place: the record
      // gets a handle that only stands for the folder.
      h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (h == nullptr) return last_failure();
      entry->handle = HandleToLong(h);
      entry->folder = full.release();
      entry->unopened = true;
      return Outcome::success(entry->handle);
    }
    if (h == INVALID_HANDLE_VALUE) {
      // The folder itself is what is missing.
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return Outcome::refused(kPathNotFound);
      return last_failure_at(path.get());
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
    if (h == INVALID_HANDLE_VALUE) return last_failure_at(path.get());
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
    return named.ok() ? open_stream_path(path) : named;
  }

  Outcome create_at(Handle folder, const char* leaf, bool hidden) override {
    WideName path;
    Outcome named = name_at(folder, leaf, path);
    if (!named.ok()) return named;
    // Wine keeps names in UTF-8 on Linux, where a leaf has at most 255
    // bytes, and cuts a longer one short, or refuses it as not found.
    if (under_wine() && !fits_in_utf8(path.get())) return Outcome::refused(kPathNotFound);
    // The file gets the folder's access rights, as every new file there
    // does; a file whose own differ is replaced by ReplaceFileW, which
    // gives them.
    HANDLE h = CreateFileW(path.get(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareWritten,
                           nullptr, CREATE_NEW,
                           hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr);
    // The folder is open, so a new name that is "not found" is one the file
    // system refuses.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      return Outcome::refused(kPathNotFound);
    }
    if (h == INVALID_HANDLE_VALUE) return last_failure_at(path.get());
    return from_handle(h);
  }

  Outcome rename_at(Handle folder, const char* from, const char* to) override {
    return put_at(folder, from, to, false, nullptr);
  }

  Outcome rename_to_free_at(Handle folder, const char* from, const char* to) override {
    WideName source;
    WideName target;
    Outcome named = name_at(folder, from, source);
    if (named.ok()) named = name_at(folder, to, target);
    if (!named.ok()) return named;
    // Without MOVEFILE_REPLACE_EXISTING a name that holds a file is refused.
    if (!MoveFileExW(source.get(), target.get(), MOVEFILE_WRITE_THROUGH)) return last_failure();
    return Outcome::success(0);
  }

  Outcome replace_at(Handle folder, const char* from, const char* to,
                     const char* backup) override {
    return put_at(folder, from, to, true, backup);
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

  // The leaf as the disk spells it: its long name in its own case, also
  // when `leaf` is its 8.3 name or differs in case. Refused where the
  // folder it is found in is not `folder` (a link's target elsewhere), or
  // where the ANSI code page cannot spell it.
  Outcome listed_name(Handle folder, const char* leaf, char* buffer) override {
    HANDLE h = INVALID_HANDLE_VALUE;
    Outcome opened = look_at(folder, leaf, h);
    if (!opened.ok()) return opened;
    const wchar_t* final = nullptr;
    Outcome found = final_name(h, final);
    CloseHandle(h);
    if (!found.ok()) return found;
    // Kept apart from final_name's buffer, which the folder's name takes.
    const auto length = static_cast<std::size_t>(found.value);
    WideName file = allocate_wide(length + 1);
    if (file == nullptr) return Outcome::refused(kNoMemory);
    std::wmemcpy(file.get(), final, length + 1);
    const std::size_t folder_part = static_cast<std::size_t>(wide_leaf(file.get()) - file.get());
    const wchar_t* own_folder = nullptr;
    found = final_name(to_handle(folder), own_folder);
    if (!found.ok()) return found;
    const auto own_length = static_cast<std::size_t>(found.value);
    // The folder's name ends in a separator only at a drive's root.
    const bool ends_in_separator = own_length > 0 && own_folder[own_length - 1] == L'\\';
    const bool same_folder =
        (own_length + 1 == folder_part || (ends_in_separator && own_length == folder_part)) &&
        std::wmemcmp(own_folder, file.get(), own_length) == 0;
    if (!same_folder) return Outcome::refused(kPathNotFound);
    return to_ansi(file.get() + folder_part, buffer);
  }

  Outcome status_at(Handle folder, const char* leaf, FileStatus& status) override {
    HANDLE h = INVALID_HANDLE_VALUE;
    Outcome opened = look_at(folder, leaf, h);
    if (!opened.ok()) return opened;
    Outcome known = status_of(h, status);
    if (known.ok() && (status.permissions & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      status.kind = FileKind::other;
    }
    CloseHandle(h);
    return known;
  }

  Outcome lock(Handle h) override {
    HandleRecord* entry = free_entry();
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
    if (HandleRecord* entry = find_record(h)) {
      // Undone before the close: Windows may release a closed handle's
      // locks only some time later.
      if (entry->locked) {
        OVERLAPPED at = lock_place();
        UnlockFileEx(to_handle(h), 0, 1, 0, &at);
      }
      std::free(entry->folder);
      *entry = HandleRecord{};
    }
    if (!CloseHandle(to_handle(h))) return last_failure();
    return Outcome::success(0);
  }

  Outcome status(Handle h, FileStatus& status) override { return status_of(to_handle(h), status); }

  Outcome sync(Handle h) override {
    // A folder holds nothing more to flush: NTFS logs a rename by handle
    // and ReplaceFileW's as it logs every change of its folders, and the
    // move where neither is taken reaches the disk before it returns
    // (MOVEFILE_WRITE_THROUGH).
    const HandleRecord* entry = find_record(h);
    if (entry != nullptr && entry->folder != nullptr) return Outcome::success(0);
    if (!FlushFileBuffers(to_handle(h))) return last_failure();
    return Outcome::success(0);
  }

  // Windows keeps nothing that only an empty file takes, and no capability.
  // That a copy under Wine could not be given a file's Unix owner, group,
  // mode and extended attributes is a fact open_folder reports
  // (copies_lose_attributes), on which the save decides before any copy is
  // made.
  Outcome prepare_copy(Handle, Handle, CopyFacts& facts) override {
    facts = CopyFacts{};
    return Outcome::success(0);
  }

  // Windows numbers no owners, groups and modes: what users see besides
  // the bytes is the attributes and the creation time, given here, and what
  // replace_at keeps through ReplaceFileW (an access list of the file's
  // own, the 8.3 name, streams, an object ID, compression, encryption).
  Outcome copy_attributes(Handle from, const FileStatus&, Handle to, const CopyFacts&) override {
    FILE_BASIC_INFO wanted;
    FILE_BASIC_INFO have;
    if (!GetFileInformationByHandleEx(to_handle(from), FileBasicInfo, &wanted, sizeof wanted) ||
        !GetFileInformationByHandleEx(to_handle(to), FileBasicInfo, &have, sizeof have)) {
      return last_failure();
    }
    have.FileAttributes = (have.FileAttributes & ~kSettable) | (wanted.FileAttributes & kSettable);
    if (have.FileAttributes == 0) have.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // 0 leaves the time as it is: Wine keeps none of its own to give.
    const bool timed = win32::creation_time_given(under_wine());
    have.CreationTime.QuadPart = timed ? wanted.CreationTime.QuadPart : 0;
    have.LastAccessTime.QuadPart = 0;
    have.LastWriteTime.QuadPart = 0;
    have.ChangeTime.QuadPart = 0;
    FILE_BASIC_INFO given;
    if (!SetFileInformationByHandle(to_handle(to), FileBasicInfo, &have, sizeof have) ||
        !GetFileInformationByHandleEx(to_handle(to), FileBasicInfo, &given, sizeof given)) {
      return last_failure();
    }
    if (given.FileAttributes != have.FileAttributes ||
        (timed && given.CreationTime.QuadPart != have.CreationTime.QuadPart)) {
      return Outcome::refused(kAccessDenied);
    }
    return Outcome::success(0);
  }

  // Windows has no set-ID bits and no capabilities, and a write takes
  // nothing else away.
  Outcome read_privileges(Handle, std::uint32_t, Privileges& privileges) override {
    privileges = Privileges{};
    return Outcome::success(0);
  }
  Outcome restore_privileges(Handle, const Privileges&) override { return Outcome::success(0); }

  std::uint64_t unique_number() override {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return mix_unique_number(static_cast<std::uint64_t>(now.QuadPart), GetCurrentProcessId());
  }

  // A Ctrl+C or Ctrl+Break held meanwhile ends the process once the file
  // is whole, as the default handler would have ended it. One ignored at
  // start (SetConsoleCtrlHandler(NULL, TRUE), inherited) never reaches a
  // handler, and stays ignored.
  void hold_signals() override {
    if (save_over == nullptr) save_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (save_over != nullptr) ResetEvent(save_over);
    held_interrupt = false;
    SetConsoleCtrlHandler(hold_console_events, TRUE);
  }
  void release_signals() override {
    SetConsoleCtrlHandler(hold_console_events, FALSE);
    if (save_over != nullptr) SetEvent(save_over);
    if (held_interrupt) ExitProcess(STATUS_CONTROL_C_EXIT);
  }

  bool put_stdout_bytes(const void* data, std::size_t count) override {
    return put_bytes(streams[0], static_cast<const std::uint8_t*>(data), count);
  }
  bool put_stderr_bytes(const void* data, std::size_t count) override {
    return put_bytes(streams[1], static_cast<const std::uint8_t*>(data), count);
  }
  // A console shows the Shift-JIS texts through its code page 932.
  bool stderr_is_utf8_terminal() override { return false; }

  [[noreturn]] void exit(int status) override { std::exit(status); }

 private:
  /// put_in_place for the leaves `from` and `to` of the folder, and the
  /// leaf `backup` when one is given.
  static Outcome put_at(Handle folder, const char* from, const char* to, bool must_exist,
                        const char* backup) {
    WideName source;
    WideName target;
    WideName aside;
    Outcome named = name_at(folder, from, source);
    if (named.ok()) named = name_at(folder, to, target);
    if (named.ok() && backup != nullptr) named = name_at(folder, backup, aside);
    if (!named.ok()) return named;
    return put_in_place(source.get(), target.get(), must_exist, aside.get());
  }
};

constinit Win32System host;

}  // namespace

System& host_system() { return host; }

AnsiArguments ansi_arguments(int count, const wchar_t* const* wide) {
  AnsiArguments arguments{static_cast<char**>(std::calloc(count + 1, sizeof(char*))), 0};
  if (arguments.values == nullptr) return arguments;
  // UTF-8 spells every character, and takes neither the flag nor the
  // default character.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_ACP, flags, wide[i], -1, nullptr, 0, nullptr, nullptr);
    char* value =
        size > 0 ? static_cast<char*>(std::malloc(static_cast<std::size_t>(size))) : nullptr;
    BOOL defaulted = FALSE;
    if (value == nullptr || WideCharToMultiByte(CP_ACP, flags, wide[i], -1, value, size,
                                                utf8 ? nullptr : "?",
                                                utf8 ? nullptr : &defaulted) == 0) {
      std::free(value);
      for (int j = 0; j < i; ++j) std::free(arguments.values[j]);
      std::free(static_cast<void*>(arguments.values));
      return AnsiArguments{nullptr, 0};
    }
    arguments.values[i] = value;
    // The program's own name is never a file to convert.
    if (defaulted && i > 0 && arguments.unspelled == 0) arguments.unspelled = i;
  }
  return arguments;
}

void win32::allow_copies_under_wine() { copies_allowed_under_wine = true; }

win32::Carried win32::carried_by(const wchar_t* path, std::uint32_t attributes) {
  return carried_facts(path, attributes);
}

// Windows ends no process for a write past a limit or into a closed pipe.
void prepare_process() {}

}  // namespace hanpat::platform
