// The name of the new file that the save writes beside its target, the same
// on every host: ".NAME.hanpat-NUMBER" in the target's folder, a form that
// no user's file has.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace hanpat::platform {

/// Stores in `buffer` (kMaxName bytes) the name beside `target`, whose first
/// `folder` bytes are its folder part, with `number` to tell it from others.
/// The name part is cut so that the whole stays within the longest name a
/// folder takes. Gives false when the name does not fit.
inline bool beside_name(const char* target, std::size_t folder, unsigned long long number,
                        char* buffer) {
  const int kept = static_cast<int>(std::min<std::size_t>(std::strlen(target + folder), 200));
  const int length = std::snprintf(buffer, kMaxName, "%.*s.%.*s.hanpat-%llx",
                                   static_cast<int>(folder), target, kept, target + folder, number);
  return length >= 0 && static_cast<std::size_t>(length) < kMaxName;
}

}  // namespace hanpat::platform
