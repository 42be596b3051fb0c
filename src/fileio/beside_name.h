// The name of the new file that the save writes beside its target, the same
// on every host: ".NAME.hanpat-NUMBER" in the target's folder, a form that
// no user's file has; and the name that the finished copy takes just before
// the switch, under which the switch brings out whatever the name held,
// ".NAME.hanpat-other-NUMBER", which the cleanup line
// (".*.hanpat-[0-9a-f]*") never matches.
#pragma once

#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace hanpat::fileio {

/// How much of a name the name beside it keeps at most, in bytes: with its
/// dots, "hanpat-", sixteen digits and the six more of another program's
/// file set aside ("other-") it stays within the 255 bytes a folder entry takes.
inline constexpr std::size_t kMostOfName = 200;

/// Whether the `length` bytes at `name` are well-formed UTF-8.
inline bool is_utf8(const unsigned char* name, std::size_t length) {
  for (std::size_t at = 0; at < length;) {
    const unsigned char lead = name[at];
    const std::size_t size = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF             ? 3
                             : lead >= 0xF0 && lead <= 0xF4             ? 4
                                                                        : 0;
    if (size == 0 || at + size > length) return false;
    for (std::size_t i = 1; i < size; ++i) {
      if ((name[at + i] & 0xC0) != 0x80) return false;
    }
    at += size;
  }
  return true;
}

/// Whether `byte` begins a two-byte Shift-JIS character.
inline bool is_sjis_lead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

/// How many bytes of the `length` bytes at `name` the name beside it keeps:
/// at most kMostOfName, and never part of a character, which a file system
/// that checks names refuses (FUSE exFAT gives EILSEQ). A name that is
/// UTF-8 is cut before a character's first byte. Any other is read as
/// Shift-JIS (code page 932) from its start and cut before a character
/// once the name would take more than kMostOfName bytes in UTF-8, in which
/// a host may store it (Wine does on Linux): three for each character that
/// is not ASCII. In UTF-16, as NTFS stores it, a name takes no more units
/// than it has bytes.
inline std::size_t whole_characters(const char* name, std::size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  if (is_utf8(bytes, length)) {
    if (length <= kMostOfName) return length;
    std::size_t cut = kMostOfName;
    while (cut > 0 && (bytes[cut] & 0xC0) == 0x80) --cut;
    return cut;
  }
  std::size_t cut = 0;
  std::size_t in_utf8 = 0;
  while (cut < length) {
    const std::size_t size = is_sjis_lead(bytes[cut]) && cut + 1 < length ? 2 : 1;
    const std::size_t weight = bytes[cut] < 0x80 ? 1 : 3;
    if (in_utf8 + weight > kMostOfName) break;
    cut += size;
    in_utf8 += weight;
  }
  return cut;
}

/// Stores in `buffer` (platform::kMaxName bytes) the name beside the leaf
/// `target`, with `number` to tell it from others and `tag` ("" or
/// "other-", say) before the number. The leaf is cut (whole_characters) so
/// that the whole stays within the longest name a folder takes. Gives false
/// when the name does not fit the buffer.
inline bool beside_name(const char* target, unsigned long long number, char* buffer,
                        const char* tag = "") {
  const int cut = static_cast<int>(whole_characters(target, std::strlen(target)));
  const int length =
      std::snprintf(buffer, platform::kMaxName, ".%.*s.hanpat-%s%llx", cut, target, tag, number);
  return length >= 0 && static_cast<std::size_t>(length) < platform::kMaxName;
}

}  // namespace hanpat::fileio
