// Whole-file access: a name completed with a default extension, a file read
// whole into a new buffer, a buffer written whole over a named file. Each
// operation opens and closes its file within the one call. Failures leave
// error_code pending and give -1 or no buffer; only save_whole_file reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/system.h"

namespace hanpat::fileio {

/// The largest file that load_whole_file takes.
inline constexpr std::int64_t kMaxLoadSize = 0xFEFF;  // 65,279 bytes

/// Releases what this module allocates.
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};
/// A name or buffer allocated here, released when the owner goes.
using OwnedName = std::unique_ptr<char, FreeMemory>;
using OwnedBytes = std::unique_ptr<std::uint8_t, FreeMemory>;

/// A new string holding `first` followed by `second`, of any length; nullptr
/// when no memory is to be had.
OwnedName join_names(const char* first, const char* second);

/// A new string holding `name`, followed by `extension` when `name` holds no
/// '.' anywhere, a directory part included (a Shift-JIS second byte is never
/// '.', so a byte search is safe); nullptr when no memory is to be had.
OwnedName add_default_extension(const char* name, const char* extension);

/// Reads the whole file into a new buffer that the caller owns and sets
/// `count` to the number of bytes read. Gives nullptr when the open, the
/// length or the read fails (their code pending) or when the file has
/// 65,280 bytes or more, its length cannot be had or no buffer is to be had
/// (code 8). A failed close keeps the buffer and leaves its code pending.
std::uint8_t* load_whole_file(const char* name, std::uint16_t& count);

/// The reading half of load_whole_file, which the save shares: reads the
/// first `length` bytes of the open file into a new buffer and closes it,
/// setting `count` to the bytes read and `closed` to whether the close
/// succeeded (its code pending when not). Gives nullptr, the file closed and
/// the code pending, when `length` is below 0 or beyond a load's limit or no
/// buffer is to be had (code 8), or when the read fails.
std::uint8_t* read_and_close(platform::Handle handle, std::int64_t length, std::uint16_t& count,
                             bool& closed);

/// Opens the existing file for writing, or creates it when the open finds
/// no such file (clearing the not-found code). Gives the handle, or -1.
platform::Handle open_or_create(const char* name);

/// Writes `length` bytes of `data` over the start of the named file, which
/// keeps its length: the result on disk is what a write in place would
/// leave. The existing file is first opened for writing, so that one that
/// may not be written is refused before anything else happens (a missing
/// one is created). The whole new content then goes to a new hidden file
/// beside the real file (a symbolic link is followed), flushed to disk and
/// renamed over it; a file with several names, no plain file, an owner the
/// process cannot give a new file or a folder it may not write is instead
/// written in place, with its original bytes put back when that fails. On
/// any failure before the rename the file stays as it was and nothing is
/// left beside it. Gives the number written, or -1 with the code pending:
/// 40 for a short or failed write or flush. A failed close of a file
/// written in place leaves its code pending without changing the result; a
/// failed flush of the folder after the rename is no failure.
///
/// `data` may hold more than `length` bytes: when its `image_length` bytes
/// are the whole file as loaded (the first `length` of them new, the rest
/// what the file holds behind them), the file need not be read again.
std::int32_t write_whole_file(const char* name, const std::uint8_t* data, std::uint16_t length,
                              std::size_t image_length = 0);

/// Writes `length` bytes of `data` (of `image_length`, as for
/// write_whole_file) under the name `base` + `suffix`, then
/// reports any pending code, this save's or an earlier one, which ends the
/// program. Gives the number written when it returns.
std::int32_t save_whole_file(const char* base, const char* suffix, const std::uint8_t* data,
                             std::uint16_t length, std::size_t image_length = 0);

}  // namespace hanpat::fileio
