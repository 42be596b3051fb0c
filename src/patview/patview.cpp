#include "patview/patview.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "error/error_code.h"
#include "fileio/fileio.h"
#include "pattern/pattern.h"
#include "patview/png.h"
#include "patview/sheet.h"
#include "platform/system.h"

namespace hanpat::patview {
namespace {

constexpr unsigned kMaxDotWidth = 64;
constexpr unsigned kMaxNumber = 0xFFFF;

/// Prints `text` on standard error in one call, so that a line that
/// several runs print at once into one pipe arrives whole.
void put_stderr(std::string_view text) {
  (void)platform::system().put_stderr_bytes(text.data(), text.size());
}

/// Prints "patview: `text`" as one line on standard error; gives status 1.
int fail(const std::string& text) {
  put_stderr("patview: " + text + "\n");
  return kStatusFailed;
}

int usage() {
  put_stderr("usage: patview [--png OUT.png] FILE [FIRST [COUNT]]\n");
  return kStatusUsage;
}

/// Reads a decimal number of `lowest` to 65535, digits only.
bool parse_number(const char* text, unsigned lowest, unsigned& value) {
  if (*text == '\0') return false;
  value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + static_cast<unsigned>(*text - '0');
    if (value > kMaxNumber) return false;
  }
  return value >= lowest;
}

/// Why the load gave no buffer, from the code it left pending.
std::string load_failure(std::int16_t code) {
  switch (code) {
    case ERR_NOT_FOUND:
      return "not found";
    case ERR_ACCESS:
      return "access denied";
    case ERR_NO_MEMORY:
      return "larger than 65,279 bytes, no file with a length (a pipe), or no memory to read it";
    default:
      return "cannot be read (error " + std::to_string(code) + ")";
  }
}

/// Why the picture was not written: a refusal, or else the code the
/// failure left pending, in words.
std::string write_failure(fileio::OutputRefusal refusal, std::int16_t code) {
  switch (refusal) {
    case fileio::OutputRefusal::is_the_font:
      return "is the font being drawn; patview never writes over the file it reads";
    case fileio::OutputRefusal::is_a_folder:
      return "is a folder";
    case fileio::OutputRefusal::is_a_disk:
      return "is a disk (a block device), which patview does not write";
    case fileio::OutputRefusal::none:
      break;
  }
  switch (code) {
    case ERR_NOT_FOUND:
      return "its folder is not found";
    case ERR_ACCESS:
      return "access denied";
    case ERR_NO_MEMORY:
      return "not enough memory";
    case ERR_DISK_FULL:
      return "no room left on the device";
    default:
      return "cannot be written (error " + std::to_string(code) + ")";
  }
}

/// "cell 5" or "cells 3 to 6".
std::string cell_range(unsigned first, unsigned last) {
  if (first == last) return "cell " + std::to_string(first);
  return "cells " + std::to_string(first) + " to " + std::to_string(last);
}

/// "1 byte", "2 bytes".
std::string counted(unsigned n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

/// One header line: the name padded to a column, then the value.
std::string field(std::string_view name, const std::string& value) {
  std::string line(name);
  line.resize(12, ' ');
  return line + value + "\n";
}

/// The cell's rows, `dot_width` dots each, one line per row.
std::string draw_cell(const std::uint8_t* cell, unsigned rows, unsigned dot_width) {
  const unsigned bytes_per_row = pattern::row_size(dot_width);
  std::string drawn;
  for (unsigned row = 0; row < rows; ++row) {
    const std::uint8_t* at = cell + static_cast<std::size_t>(row) * bytes_per_row;
    for (unsigned x = 0; x < dot_width; ++x) drawn += pattern::is_dot_set(at, x) ? '#' : '.';
    drawn += '\n';
  }
  return drawn;
}

}  // namespace

int run_patview(int argc, const char* const* argv) {
  // patview [--png OUT.png] FILE [FIRST [COUNT]]: the arguments after the
  // picture's name are those of the text form.
  const char* png_name = nullptr;
  if (argc >= 2 && std::string_view(argv[1]) == "--png") {
    if (!png_available()) {
      put_stderr("patview: --png: this build has no PNG library, so it draws no pictures\n");
      return kStatusUsage;
    }
    if (argc < 3) return usage();
    png_name = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 4) return usage();
  const fileio::OwnedName completed = fileio::add_default_extension(argv[1], ".pat");
  if (completed == nullptr) return fail("no memory for the file's name");
  const std::string name = completed.get();
  unsigned first = 0;
  unsigned count = 0;
  if (argc >= 3 && !parse_number(argv[2], 0, first)) {
    return fail(std::string("FIRST must be a cell number from 0 to 65535, not '") + argv[2] + "'");
  }
  if (argc == 4 && !parse_number(argv[3], 1, count)) {
    return fail(std::string("COUNT must be a number from 1 to 65535, not '") + argv[3] + "'");
  }

  std::uint16_t length = 0;
  error_code = 0;
  fileio::LoadedFile loaded;
  const fileio::OwnedBytes file(fileio::load_whole_file(name.c_str(), length, loaded));
  // Read only: the lock, which waited for a conversion, is not needed now.
  fileio::close_loaded_file(loaded);
  if (file == nullptr) return fail(name + ": " + load_failure(error_code));
  const std::uint8_t* bytes = file.get();

  if (length < pattern::kHeaderSize) {
    return fail(name + ": " + std::to_string(length) + " bytes, shorter than the 32-byte header");
  }
  const pattern::HeaderFields header = pattern::read_header_fields(bytes);
  if (header.cell_size == 0) return fail(name + ": cell_size is 0");
  if (header.dot_width == 0 || header.dot_width > kMaxDotWidth) {
    return fail(name + ": dot_width " + std::to_string(header.dot_width) +
                " is not from 1 to 64");
  }
  const unsigned bytes_per_row = pattern::row_size(header.dot_width);
  const unsigned rows = header.cell_size / bytes_per_row;
  if (rows == 0) {
    return fail(name + ": cell_size " + std::to_string(header.cell_size) +
                " is smaller than one row of " + std::to_string(bytes_per_row) + " bytes");
  }

  // The glyph data is data_size bytes; a converted file keeps its old
  // length, and the stale bytes past data_size are no glyphs.
  const unsigned in_file = length - pattern::kHeaderSize;
  const unsigned data = header.data_size < in_file ? header.data_size : in_file;
  const unsigned cells = data / header.cell_size;

  // Cells asked for by number must exist; by default every cell is drawn,
  // none at all when the data holds no whole cell.
  const unsigned last = first + (argc == 4 ? count : 1) - 1;
  if (argc >= 3 && last >= cells) {
    const unsigned missing = first > cells ? first : cells;
    std::string held = cells == 0 ? "no whole cell" : cell_range(0, cells - 1);
    return fail(name + ": " + cell_range(missing, last) + (missing == last ? " is" : " are") +
                " past the data, which holds " + held);
  }
  if (argc < 4) count = cells - first;
  const std::uint8_t* glyphs = bytes + pattern::kHeaderSize;

  if (png_name != nullptr) {
    if (count == 0) return fail(name + ": the data holds no whole cell to draw");
    std::string png;
    if (!encode_png(draw_sheet({glyphs, first, count, header.cell_size, rows, header.dot_width}),
                    png)) {
      return fail(std::string(png_name) + ": the PNG encoder failed");
    }
    fileio::OutputRefusal refusal{};
    error_code = 0;
    if (fileio::write_output_file(png_name, reinterpret_cast<const std::uint8_t*>(png.data()),
                                  png.size(), loaded.id, refusal) < 0) {
      return fail(std::string(png_name) + ": " + write_failure(refusal, error_code));
    }
    return kStatusShown;
  }

  std::string out;
  out += field("file", name);
  out += field("length", std::to_string(length));
  out += field("total_size", std::to_string(header.total_size));
  out += field("data_size", std::to_string(header.data_size));
  out += field("cell_size", std::to_string(header.cell_size));
  out += field("dot_width", std::to_string(header.dot_width));
  out += field("cells", std::to_string(cells) + ", " + counted(rows, "row") + " of " +
                            counted(bytes_per_row, "byte") + " each");
  if (header.data_size > in_file) {
    out += field("note", "the file holds only " + counted(in_file, "byte") + " of glyph data");
  }
  for (unsigned cell = first; cell < first + count; ++cell) {
    out += "\ncell " + std::to_string(cell) + "\n";
    out += draw_cell(glyphs + static_cast<std::size_t>(cell) * header.cell_size, rows,
                     header.dot_width);
  }
  // All at once: a large file draws hundreds of thousands of characters.
  if (!platform::system().put_stdout_bytes(out.data(), out.size())) {
    return fail("standard output cannot be written");
  }
  return kStatusShown;
}

}  // namespace hanpat::patview
