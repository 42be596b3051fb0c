// Texts as the Shift-JIS bytes hanpat prints, from the UTF-8 that a person
// reads, so that no test copies hanpat's table: on Windows converted by the
// system's code-page functions; on Linux by a table of the characters the
// tests' texts use, since a C library need not have code page 932 (a cross
// toolchain's has none).
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <string_view>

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

/// A character of the tests' texts, as UTF-8 and as its code page 932 bytes.
struct ShiftJisChar {
  const char* utf8;
  const char* sjis;
};

/// Every character but ASCII that the tests convert, in code order: those of
/// hanpat's messages.
inline constexpr ShiftJisChar kShiftJisChars[] = {
    {"ー", "\x81\x5b"}, {"い", "\x82\xa2"}, {"か", "\x82\xa9"}, {"が", "\x82\xaa"}, {"き", "\x82\xab"},
    {"し", "\x82\xb5"}, {"す", "\x82\xb7"}, {"せ", "\x82\xb9"}, {"た", "\x82\xbd"}, {"っ", "\x82\xc1"},
    {"つ", "\x82\xc2"}, {"で", "\x82\xc5"}, {"の", "\x82\xcc"}, {"は", "\x82\xcd"}, {"ぱ", "\x82\xcf"},
    {"ま", "\x82\xdc"}, {"り", "\x82\xe8"}, {"ん", "\x82\xf1"}, {"ァ", "\x83\x40"}, {"ア", "\x83\x41"},
    {"ィ", "\x83\x42"}, {"イ", "\x83\x43"}, {"エ", "\x83\x47"}, {"ク", "\x83\x4e"}, {"ス", "\x83\x58"},
    {"セ", "\x83\x5a"}, {"タ", "\x83\x5e"}, {"ダ", "\x83\x5f"}, {"ッ", "\x83\x62"}, {"デ", "\x83\x66"},
    {"パ", "\x83\x70"}, {"フ", "\x83\x74"}, {"ヘ", "\x83\x77"}, {"メ", "\x83\x81"}, {"モ", "\x83\x82"},
    {"ラ", "\x83\x89"}, {"リ", "\x83\x8a"}, {"ル", "\x83\x8b"}, {"違", "\x88\xe1"}, {"見", "\x8c\xa9"},
    {"数", "\x90\x94"}, {"正", "\x90\xb3"}, {"生", "\x90\xb6"}, {"足", "\x91\xab"}, {"発", "\x94\xad"},
    {"不", "\x95\x73"},
};

/// `text` with each character of the table written as `from` changed to
/// its form `to`, ASCII as it is; "(not in the test's table)" when a byte
/// above ASCII starts no character of the table.
inline std::string convert(std::string_view text, const char* ShiftJisChar::*to,
                           const char* ShiftJisChar::*from) {
  std::string out;
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    const ShiftJisChar* found = nullptr;
    for (const ShiftJisChar& c : kShiftJisChars) {
      if (text.starts_with(c.*from)) {
        found = &c;
        break;
      }
    }
    if (found == nullptr) return "(not in the test's table)";
    out += found->*to;
    text.remove_prefix(std::string_view(found->*from).size());
  }
  return out;
}

/// UTF-8 `text` as code page 932 bytes.
inline std::string sjis(const std::string& text) {
  return convert(text, &ShiftJisChar::sjis, &ShiftJisChar::utf8);
}

/// Code page 932 bytes as UTF-8.
inline std::string from_sjis(const std::string& bytes) {
  return convert(bytes, &ShiftJisChar::utf8, &ShiftJisChar::sjis);
}

#endif

/// The message for a code as standard error receives it: the text, then
/// period, bell, LF and CR.
inline std::string message(const std::string& utf8_text) { return sjis(utf8_text) + ".\a\n\r"; }

}  // namespace hanpat::testing
