// The pending error: set by the file operations, reported by the error
// reporter, owned by neither. A code stays pending until it is reported;
// a successful call leaves it as it is. It is cleared only where a failure
// is expected and passed over: the save's create after a not-found open,
// and a program's own start of a run that reports in its own words
// (patview before its load and its picture's save).
#pragma once

#include <cstdint>

namespace hanpat {

/// The pending error number; 0 means none.
extern std::int16_t error_code;

inline constexpr std::int16_t ERR_NOT_FOUND = 2;    ///< file or path not found
inline constexpr std::int16_t ERR_ACCESS = 5;       ///< access denied
inline constexpr std::int16_t ERR_NO_MEMORY = 8;    ///< no memory, or a file too large to load
inline constexpr std::int16_t ERR_BAD_HEADER = 11;  ///< invalid file header
inline constexpr std::int16_t ERR_INVALID = 19;     ///< invalid function, data or parameter
inline constexpr std::int16_t ERR_DISK_FULL = 40;   ///< a write that did not write everything

}  // namespace hanpat
