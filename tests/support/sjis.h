// Texts as the Shift-JIS bytes hanpat prints, converted by the C library
// from the UTF-8 that a person reads, so that no test copies hanpat's table.
#pragma once

#include <iconv.h>

#include <string>

namespace hanpat::testing {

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

/// The message for a code as standard error receives it: the text, then
/// period, bell, LF and CR.
inline std::string message(const std::string& utf8_text) { return sjis(utf8_text) + ".\a\n\r"; }

}  // namespace hanpat::testing
