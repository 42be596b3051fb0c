// The pending error: set by the file operations, reported by the error
// reporter, owned by neither. A success never clears it; a code stays
// pending until reported.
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
