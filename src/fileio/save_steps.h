// The steps that the font's save and the output save share: where a save
// works, the hidden copy beside the file, and the one way both put new
// content over a file that is there (save_over). Only the two saves
// include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio/fileio.h"
#include "platform/system.h"

namespace hanpat::fileio {

/// Where the save works: the folder that holds the real file (where a
/// symbolic link leads), and the file's name in it; `real` holds the real
/// file's whole name, or for a font's save on Linux its leaf alone. Every
/// later step is relative to the folder, so that a name of any length the
/// system takes works and a folder swapped meanwhile is never written.
struct Place {
  char real[platform::kMaxName];
  const char* leaf = nullptr;
  platform::Handle folder = -1;
  platform::FolderStatus folder_status{};
  /// Set by a failed save that left the file's only copy under another
  /// leaf in the folder than its own (a backup that could not go back
  /// under the name): that leaf.
  OwnedName only_copy;
};

/// Takes the folder that an open of the place's folder gave, and the leaf
/// from `real` (what follows its last '/'); gives false with the open's
/// failure pending.
bool settle_place(const platform::Outcome& opened, Place& place);

/// The whole name of the place's only copy (Place::only_copy): the real
/// file's folder, as far as the place knows it, and the copy's leaf; null
/// when there is none, or no memory for the name.
OwnedName only_copy_name(Place& place);

/// The handle that an open gave, or -1 with its failure pending.
platform::Handle opened_handle(const platform::Outcome& opened);

/// Writes all `length` bytes at the start of the file and flushes them;
/// gives the failure, or 0.
int write_and_flush(platform::Handle handle, const std::uint8_t* data, std::size_t length);

/// The file's bytes from its start: the original that a failed write in
/// place puts back, or the old bytes that a copy keeps behind the new
/// content.
struct Original {
  OwnedBytes bytes;             ///< the bytes where they were read for the save
  const std::uint8_t* data = nullptr;  ///< the bytes, read or kept by the load
  std::size_t size = 0;
  std::int64_t length = 0;  ///< the file's whole length when it was read
};

/// Reads up to `size` bytes of the file open for reading as `loaded` from
/// its start; gives false with the code pending.
bool read_original(const LoadedFile& loaded, std::size_t size, Original& original);

/// The hidden copy beside the file: owned from its creation, and removed
/// when it goes unless it became the file, so that no path leaves it
/// behind.
class HiddenCopy {
 public:
  explicit HiddenCopy(platform::Handle folder) : folder_(folder) {}
  HiddenCopy(const HiddenCopy&) = delete;
  HiddenCopy& operator=(const HiddenCopy&) = delete;
  ~HiddenCopy();

  /// Creates the copy under a name beside `leaf` that no user's file has:
  /// `hidden`, with no access for anyone but its owner until it is given
  /// the file's own, or with the permissions every new file gets.
  platform::Outcome create(const char* leaf, bool hidden = true);

  platform::Handle handle() const { return handle_; }
  const char* name() const { return name_; }
  const platform::FileId& id() const { return id_; }

  /// Closes the copy's handle; gives the close's outcome.
  platform::Outcome close();

  /// Marks the copy as the file, which is then never removed.
  void commit() { committed_ = true; }

  /// Renames the finished copy to a free name beside `leaf` that the
  /// cleanup line never matches (".LEAF.hanpat-other-NUMBER"), as it is
  /// about to be switched: whatever the switch brings out from under the
  /// name lands there, so that another program's file that was under the
  /// name is never taken for a leftover of the save, even when the run is
  /// killed at that moment. A name that holds a file is never taken.
  platform::Outcome move_aside(const char* leaf);

 private:
  platform::Handle folder_;
  platform::Handle handle_ = -1;
  bool made_ = false;
  bool committed_ = false;
  platform::FileId id_{};
  char name_[platform::kMaxName] = {};
};

/// Reads the original bytes (up to `size`) of the file `file`, open for
/// writing as `target`, that a failed write in place puts back; gives false
/// with the code pending.
using ReadOriginal = bool (*)(const Place& place, const platform::FileStatus& file,
                              const LoadedFile& loaded, std::size_t size, Original& original);

/// What a save puts over a file that is there.
struct NewContent {
  const std::uint8_t* data;  ///< the new bytes, from the file's start
  std::size_t size;          ///< how many of them are new
  /// How many bytes `data` holds in all: with `keeps_length`, the whole file
  /// as loaded (the new bytes, then what the file held behind them).
  std::size_t image_size;
  /// The file keeps its length and its bytes behind the new ones (a font);
  /// otherwise it is cut to `size` (an output file).
  bool keeps_length;
  ReadOriginal read_back;  ///< how the original is read for a write in place
};

/// Puts `content` over the file `file` that the save found under the
/// place's leaf, open for writing as `target` and known as `loaded`: the
/// one decision and its two paths, replaced or written in place. Gives the
/// number of new bytes written, or -1 with the code pending.
std::int32_t save_over(Place& place, platform::Handle target,
                       const platform::FileStatus& file, const LoadedFile& loaded,
                       const NewContent& content);

}  // namespace hanpat::fileio
