// Whole-file access: a name completed with a default extension, a file read
// whole into a new buffer and held open until the save, a buffer written
// whole over the file it came from. Failures leave error_code pending and
// give -1 or no buffer; only save_whole_file reports.
#pragma once

#include <cstddef>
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

/// Reads `count` bytes from `offset` of the open file `handle`, through as
/// many reads as the system needs; gives the number read, fewer only at the
/// end of the file, or the failure of a read.
platform::Outcome read_all(platform::Handle handle, void* buffer, std::size_t count,
                           std::int64_t offset);

/// The offset at which write_all writes where the handle stands: a pipe or
/// a terminal has no positions.
inline constexpr std::int64_t kAtItsPosition = -1;

/// Writes all `count` bytes of `data` at `offset` of the open file
/// `handle`, continuing a write that the system takes only in part; gives
/// `count`. A failure after a partial write is reported as that failure,
/// and a write that takes nothing as kDiskFull.
platform::Outcome write_all(platform::Handle handle, const void* data, std::size_t count,
                            std::int64_t offset);

/// The file that a load read, kept open until the save is done and locked
/// where its file system takes a lock, so that another run on the same file
/// waits and the save can tell that its name still leads to this file.
/// `handle` is -1 when nothing is held.
struct LoadedFile {
  platform::Handle handle = -1;
  platform::FileId id{};
  std::int64_t size = -1;  ///< the length the load found
  /// The first `start_size` bytes as the load read them, where keep_start
  /// kept them.
  OwnedBytes start;
  std::size_t start_size = 0;
};

/// Keeps the first `count` bytes of `image`, the loaded file's bytes, before
/// they are rewritten in memory: a write in place that fails puts them back
/// without reading the file again. Keeps nothing where no memory is to be
/// had (the save then reads them from the file).
void keep_start(LoadedFile& loaded, const std::uint8_t* image, std::size_t count);

/// Reads the whole file into a new buffer that the caller owns, sets
/// `count` to the number of bytes read and keeps the file open and locked
/// in `loaded`. The lock waits for another run on the file; a name that
/// leads elsewhere once it is taken (a run replaced the file) is opened
/// again. Gives nullptr, with nothing held, when the open or the read fails
/// (their code pending), when the file is a folder (code 5), or when it has
/// 65,280 bytes or more, is no file with a length (a pipe, a terminal), its
/// length cannot be had or no buffer is to be had (code 8).
std::uint8_t* load_whole_file(const char* name, std::uint16_t& count, LoadedFile& loaded);

/// Closes the loaded file, which ends its lock. A failed close leaves its
/// code pending.
void close_loaded_file(LoadedFile& loaded);

/// Writes `length` bytes of `data` over the start of the named file, which
/// keeps its length: the result on disk is what a write in place leaves.
/// `data` holds `image_length` bytes in all: when they are the whole file
/// as loaded (the first `length` new, the rest what the file holds behind
/// them), the file need not be read again.
///
/// The name must lead to the file in `loaded`: one that leads elsewhere now
/// (replaced, a symbolic link put in its place, or gone) is refused with
/// code 5 and nothing is written or created. With nothing loaded, a missing
/// file is created and an existing one refused: kept for the interface,
/// reached by no program, as every save here follows a load. The existing
/// file is first
/// opened for writing, so that one that may not be written is refused
/// before anything else happens.
///
/// The new content then either replaces the file, through a complete hidden
/// copy beside it that is flushed and exchanged with it (renamed over it
/// where the file system cannot exchange and the host replaces in one
/// step), the old file removed only once it is seen to be the loaded file
/// with no other name, or is written in place with the original bytes put
/// back when that fails. A file with several names, no plain file, an owner
/// the process cannot give a new file, a folder whose entries may not be
/// renamed or a file system that cannot switch a copy in safely is written
/// in place; so is any file whose copy cannot be made, filled or switched
/// in for a reason that a write in place does not share (an exchange that
/// the file system does not have among them), that cannot be given all
/// that users see of the file, or that gained a name during the save. A
/// name that another program gave to a file of its own meanwhile, or took
/// away, gives code 5 and that file is left as it is, under the name or,
/// when the save brought it out and could not put it back, under a hidden
/// name that no leftover of the save's has (".NAME.hanpat-other-N"). Every
/// signal that would end the process waits until the file is whole again.
/// On any other failure the file stays as it was and nothing is left
/// beside it; but when the exchange that undoes a switch fails, the name
/// keeps the converted copy, and what came out stays beside it under that
/// hidden name (the loaded file, which another program gave a name
/// meanwhile, keeps only that one). Gives
/// the number written, or -1 with the code pending: 40 for a short or
/// failed write or flush. A failed close of the file written leaves its code
/// pending without changing the result; a failed flush of the folder after
/// the switch is no failure.
///
/// Where the host moves the old file to a backup name before the new one
/// takes its place (Windows), and neither the new file nor the old one gets
/// back under the name, the old file stays under the backup name
/// (".NAME.hanpat-old-N"), the only copy of the font: the save fails with
/// code 5 and stores that name, with the real file's folder before it as
/// far as the host knows it, in `only_copy` when it is given.
std::int32_t write_whole_file(const char* name, const std::uint8_t* data, std::uint16_t length,
                              std::size_t image_length, const LoadedFile& loaded,
                              OwnedName* only_copy = nullptr);

/// Writes `length` bytes of `data` (of `image_length`, as for
/// write_whole_file) under the name `base` + `suffix`, closes the loaded
/// file, then reports any pending code, this save's or an earlier one, which
/// ends the program: with the name of the backup where that holds the only
/// copy of the font, otherwise with the name saved. Gives the number written
/// when it returns. The suffix
/// is kept for the interface and reached by no program: hanpat passes "".
std::int32_t save_whole_file(const char* base, const char* suffix, const std::uint8_t* data,
                             std::uint16_t length, std::size_t image_length, LoadedFile& loaded);

/// Why write_output_file refused a name before writing anything, besides
/// a failure, whose code it leaves pending.
enum class OutputRefusal {
  none,
  is_the_font,  ///< the file that the output is made of, by any name
  is_a_folder,
  is_a_disk,    ///< a block device
};

/// Writes `count` bytes of `data` as the whole content of the output file
/// `name`, as a careful program writes its output, and decides from what
/// the name holds, not from how it is spelled:
/// - nothing: a new file, with the permissions a shell's redirection gives
///   it, made whole beside the name and renamed in;
/// - a file: replaced as write_whole_file replaces a font, keeping its
///   owner, mode and attributes, or written in place where a font would
///   be; either way it takes the new content's length, and a failure
///   leaves the old file whole and nothing beside it;
/// - a symbolic link: what it leads to, made where it leads to nothing;
/// - a pipe, a terminal or another device: written straight into, the open
///   waiting for a pipe's reader;
/// - a link that the system keeps for an open file (/dev/stdout when the
///   standard output is a pipe), which leads to a file that no name
///   reaches: that file, opened through the name and written straight into
///   (one with a length from its start, and cut to the content's length);
/// - a folder, a block device, or the file `font` by any name: refused
///   with `refusal` set, before anything is written.
/// Gives `count`, or -1 with the code pending (40 for a short or failed
/// write or flush) or a refusal. Where a replacement left the old file
/// under a backup name alone, as write_whole_file tells, that name is
/// stored in `only_copy` when it is given.
std::int32_t write_output_file(const char* name, const std::uint8_t* data, std::size_t count,
                               const platform::FileId& font, OutputRefusal& refusal,
                               OwnedName* only_copy = nullptr);

}  // namespace hanpat::fileio
