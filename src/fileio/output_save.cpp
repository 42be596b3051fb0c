// The output save: patview's files written as a careful program writes its
// output, whatever the name holds. A file that is there is saved over as a
// font is (save_over); only patview links this.
#include <algorithm>

#include "error/error_code.h"
#include "fileio/failure_table.h"
#include "fileio/fileio.h"
#include "fileio/save_steps.h"

namespace hanpat::fileio {

using platform::FileKind;
using platform::FileStatus;
using platform::Handle;
using platform::Outcome;
using platform::system;

namespace {

/// Resolves `name` once and opens its folder; gives false with the code
/// pending.
bool find_place(const char* name, Place& place) {
  const Outcome resolved = system().real_name(name, place.real);
  return settle_place(resolved.ok() ? system().open_folder(place.real) : resolved, place);
}

/// A new output file under the free name `leaf`: a copy with the
/// permissions every new file gets there (the umask, the folder's default
/// access list), filled, flushed and renamed in, so that a failure or a
/// crash leaves no part of a file under the name.
std::int32_t create_output(const Place& place, const std::uint8_t* data, std::size_t count) {
  HiddenCopy copy(place.folder);
  Outcome made = copy.create(place.leaf, false);
  if (!made.ok()) {
    set_failure(made.failure);
    return -1;
  }
  if (write_and_flush(copy.handle(), data, count) != 0) {
    error_code = ERR_DISK_FULL;
    return -1;
  }
  Outcome done = copy.close();
  if (done.ok()) done = system().rename_at(place.folder, copy.name(), place.leaf);
  if (!done.ok()) {
    set_failure(done.failure);
    return -1;
  }
  copy.commit();
  system().sync(place.folder);
  return static_cast<std::int32_t>(count);
}

/// Writes the content into the open `stream` and closes it: where the
/// stream stands, or, when it is a file with a length, from its start and
/// cut to the content's length, as a shell's redirection leaves a file.
/// Gives `count`, or -1 with the code pending: 40 for a short or failed
/// write.
std::int32_t write_into(Handle stream, bool is_file, const std::uint8_t* data,
                        std::size_t count) {
  Outcome done = write_all(stream, data, count, is_file ? 0 : kAtItsPosition);
  if (done.ok() && is_file) done = system().truncate(stream, static_cast<std::int64_t>(count));
  Outcome closed = system().close(stream);
  if (!done.ok()) {
    // A device that takes no more has no room, as a full disk has none,
    // whatever the write set.
    error_code = ERR_DISK_FULL;
    return -1;
  }
  if (!closed.ok()) {
    set_failure(closed.failure);
    return -1;
  }
  return static_cast<std::int32_t>(count);
}

/// A pipe, a terminal or another device: written straight into, as a
/// shell's redirection writes it; the open waits for a pipe's reader.
std::int32_t write_stream(const Place& place, const std::uint8_t* data, std::size_t count) {
  const Handle stream = opened_handle(system().open_stream_at(place.folder, place.leaf));
  return stream < 0 ? -1 : write_into(stream, false, data, count);
}

/// A name that leads, through a link that the system keeps for an open file
/// (/dev/stdout, /proc/self/fd/N), to a file that no name reaches, such as
/// a pipe, so that the name it resolves to holds nothing: opened through
/// the name itself and decided on the file opened. The font and a disk are
/// refused, anything else is written straight into.
std::int32_t write_unnamed(const char* name, const std::uint8_t* data, std::size_t count,
                           const platform::FileId& font, OutputRefusal& refusal) {
  const Handle stream = opened_handle(system().open_stream(name));
  if (stream < 0) return -1;
  FileStatus file{};
  Outcome known = system().status(stream, file);
  if (known.ok() && file.id != font && file.kind != FileKind::block_device) {
    return write_into(stream, file.kind == FileKind::regular, data, count);
  }
  if (!known.ok()) {
    set_failure(known.failure);
  } else {
    refusal = file.id == font ? OutputRefusal::is_the_font : OutputRefusal::is_a_disk;
  }
  system().close(stream);
  return -1;
}

/// The old bytes of the output file open as `target`, as far as `count`
/// new ones reach, read through a handle of its own: the handle written
/// through may not read.
bool read_old_output(const Place& place, const FileStatus& file, const LoadedFile&,
                     std::size_t count, Original& original) {
  FileStatus read{};
  LoadedFile reader{};
  reader.handle = opened_handle(system().open_read(place.real, read));
  reader.id = file.id;
  if (reader.handle < 0) return false;
  bool same = read.id == file.id;
  if (!same) error_code = ERR_ACCESS;
  const std::size_t size = std::min<std::size_t>(count, static_cast<std::size_t>(file.size));
  same = same && read_original(reader, size, original);
  original.length = file.size;
  system().close(reader.handle);
  return same;
}

/// An output file that is there: replaced as a font is, or, where the save
/// would write a font in place, written in place and cut to the new length.
std::int32_t replace_output(Place& place, const std::uint8_t* data, std::size_t count,
                            const platform::FileId& font, OutputRefusal& refusal) {
  const Handle target = opened_handle(system().open_write_at(place.folder, place.leaf));
  if (target < 0) return -1;
  FileStatus file{};
  Outcome known = system().status(target, file);
  std::int32_t result = -1;
  if (!known.ok()) {
    set_failure(known.failure);
  } else if (file.id == font) {
    refusal = OutputRefusal::is_the_font;
  } else {
    system().hold_signals();
    // The file is its own loaded file: what the switch compares with.
    LoadedFile output;
    output.handle = target;
    output.id = file.id;
    const NewContent content{data, count, count, false, read_old_output};
    result = save_over(place, target, file, output, content);
    system().release_signals();
  }
  Outcome closed = system().close(target);
  if (!closed.ok() && result >= 0) set_failure(closed.failure);
  return result;
}

}  // namespace

std::int32_t write_output_file(const char* name, const std::uint8_t* data, std::size_t count,
                               const platform::FileId& font, OutputRefusal& refusal,
                               OwnedName* only_copy) {
  refusal = OutputRefusal::none;
  Place place;
  if (!find_place(name, place)) return -1;
  FileStatus there{};
  const Outcome seen = system().status_at(place.folder, place.leaf, there);
  std::int32_t result = -1;
  const bool nothing_there = !seen.ok() && seen.failure == platform::kFileNotFound;
  platform::FileId behind{};
  if (nothing_there && system().identify(name, behind).ok()) {
    // The name itself leads to a file all the same: through a link to an
    // open file, which no name holds.
    result = write_unnamed(name, data, count, font, refusal);
  } else if (nothing_there) {
    system().hold_signals();
    result = create_output(place, data, count);
    system().release_signals();
  } else if (!seen.ok()) {
    set_failure(seen.failure);
  } else if (there.id == font) {
    refusal = OutputRefusal::is_the_font;
  } else if (there.kind == FileKind::folder) {
    refusal = OutputRefusal::is_a_folder;
  } else if (there.kind == FileKind::block_device) {
    refusal = OutputRefusal::is_a_disk;
  } else if (there.kind == FileKind::other) {
    // Nothing to keep whole in a stream, and a pipe may wait for its reader
    // as long as the user likes: no signal is held.
    result = write_stream(place, data, count);
  } else {
    result = replace_output(place, data, count, font, refusal);
  }
  system().close(place.folder);
  if (only_copy != nullptr) *only_copy = only_copy_name(place);
  return result;
}

}  // namespace hanpat::fileio
