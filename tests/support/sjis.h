// Texts as the Shift-JIS bytes hanpat prints, converted by the host system
// from the UTF-8 that a person reads, so that no test copies hanpat's table:
// iconv on POSIX, the code-page functions on Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

namespace hanpat::testing {

#ifdef _WIN32

/// `text` in code page `from` as UTF-16; empty when it can't be converted.
inline std::wstring wide(const std::string& text, UINT from = 932) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  int count = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), count);
  return out;
}

/// `text` converted between two code pages through UTF-16; "(conversion
/// failed)" when it can't be.
inline std::string convert(const std::string& text, UINT to, UINT from) {
  if (text.empty()) return {};
  std::wstring middle = wide(text, from);
  if (middle.empty()) return "(conversion failed)";
  BOOL lossy = FALSE;
  BOOL* lossy_at = to == CP_UTF8 ? nullptr : &lossy;  // UTF-8 takes no such flag
  const int size = static_cast<int>(middle.size());
  int count = WideCharToMultiByte(to, 0, middle.data(), size, nullptr, 0, nullptr, lossy_at);
  std::string out(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(to, 0, middle.data(), size, out.data(), count, nullptr, lossy_at);
  if (count == 0 || lossy) return "(conversion failed)";
  return out;
}

/// UTF-8 `text` as code page 932 bytes.
inline std::string sjis(const std::string& text) { return convert(text, 932, CP_UTF8); }

/// Code page 932 bytes as UTF-8.
inline std::string from_sjis(const std::string& bytes) { return convert(bytes, CP_UTF8, 932); }

#else

/// `text` converted between two code sets; "(iconv failed)" when it can't be.
inline std::string convert(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open fails with the handle -1
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(iconv failed)";
  std::string in = text;
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size();
  std::size_t room = out.size();
  std::size_t done = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return "(iconv failed)";
  out.resize(out.size() - room);
  return out;
}

/// UTF-8 `text` as code page 932 bytes.
inline std::string sjis(const std::string& text) { return convert(text, "CP932", "UTF-8"); }

/// Code page 932 bytes as UTF-8.
inline std::string from_sjis(const std::string& bytes) { return convert(bytes, "UTF-8", "CP932"); }

#endif

/// The message for a code as standard error receives it: the text, then
/// period, bell, LF and CR.
inline std::string message(const std::string& utf8_text) { return sjis(utf8_text) + ".\a\n\r"; }

}  // namespace hanpat::testing
