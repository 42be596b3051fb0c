#include "patview/patview.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "error/error_code.h"
#include "fileio/fileio.h"
#include "pattern/pattern.h"
#include "patview/bdf.h"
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
  put_stderr("usage: patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]\n");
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

/// Why the picture or the font was not written: a refusal, or else the
/// code the failure left pending, in words.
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

/// A status that lets the run go on to its next step.
constexpr int kGoOn = -1;

/// What patview makes of the cells.
enum class Form {
  text,  ///< rows of '#' and '.' on standard output
  png,   ///< a glyph sheet
  bdf,   ///< a bitmap font
};

/// What the command line asks for.
struct Request {
  Form form = Form::text;
  const char* out_name = nullptr;  ///< the sheet's or the font's file; none for the text form
  std::string name;                ///< the font's, its extension completed
  unsigned first = 0;
  unsigned count = 0;
  bool cells_given = false;  ///< FIRST was given: the cells must exist
  bool count_given = false;
};

/// Reads `patview [--png OUT.png | --bdf OUT.bdf] FILE [FIRST [COUNT]]`
/// into `request`; gives kGoOn, or the status the run ends with, its
/// message printed. The arguments after the output's name are those of the
/// text form.
int read_request(int argc, const char* const* argv, Request& request) {
  const std::string_view option = argc >= 2 ? argv[1] : "";
  if (option == "--png" || option == "--bdf") {
    request.form = option == "--png" ? Form::png : Form::bdf;
    if (request.form == Form::png && !png_available()) {
      put_stderr("patview: --png: this build has no PNG library, so it draws no pictures\n");
      return kStatusUsage;
    }
    if (argc < 3) return usage();
    request.out_name = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 2 || argc > 4) return usage();
  const fileio::OwnedName completed = fileio::add_default_extension(argv[1], ".pat");
  if (completed == nullptr) return fail("no memory for the file's name");
  request.name = completed.get();
  request.cells_given = argc >= 3;
  request.count_given = argc == 4;
  if (request.cells_given && !parse_number(argv[2], 0, request.first)) {
    return fail(std::string("FIRST must be a cell number from 0 to 65535, not '") + argv[2] + "'");
  }
  if (request.count_given && !parse_number(argv[3], 1, request.count)) {
    return fail(std::string("COUNT must be a number from 1 to 65535, not '") + argv[3] + "'");
  }
  return kGoOn;
}

/// A loaded font and what its header says of its cells.
struct Font {
  fileio::OwnedBytes file;
  std::uint16_t length = 0;
  platform::FileId id{};  ///< which file it is, so that no picture is written over it
  pattern::HeaderFields header{};
  unsigned bytes_per_row = 0;
  unsigned rows = 0;
  unsigned in_file = 0;  ///< the bytes of glyph data the file holds
  unsigned cells = 0;    ///< the whole cells of the data
  const std::uint8_t* glyphs() const { return file.get() + pattern::kHeaderSize; }
};

/// Loads the font `name` and checks that its header describes cells that
/// can be drawn; gives kGoOn, or the failure status, its message printed.
int load_font(const std::string& name, Font& font) {
  error_code = 0;
  fileio::LoadedFile loaded;
  font.file.reset(fileio::load_whole_file(name.c_str(), font.length, loaded));
  font.id = loaded.id;
  // Read only: the lock, which waited for a conversion, is not needed now.
  fileio::close_loaded_file(loaded);
  if (font.file == nullptr) return fail(name + ": " + load_failure(error_code));
  if (font.length < pattern::kHeaderSize) {
    return fail(name + ": " + std::to_string(font.length) +
                " bytes, shorter than the 32-byte header");
  }
  const pattern::HeaderFields& header = font.header = pattern::read_header_fields(font.file.get());
  if (header.cell_size == 0) return fail(name + ": cell_size is 0");
  if (header.dot_width == 0 || header.dot_width > kMaxDotWidth) {
    return fail(name + ": dot_width " + std::to_string(header.dot_width) +
                " is not from 1 to 64");
  }
  font.bytes_per_row = pattern::row_size(header.dot_width);
  font.rows = header.cell_size / font.bytes_per_row;
  if (font.rows == 0) {
    return fail(name + ": cell_size " + std::to_string(header.cell_size) +
                " is smaller than one row of " + std::to_string(font.bytes_per_row) + " bytes");
  }
  // The glyph data is data_size bytes; a converted file keeps its old
  // length, and the stale bytes past data_size are no glyphs.
  font.in_file = font.length - pattern::kHeaderSize;
  const unsigned data = header.data_size < font.in_file ? header.data_size : font.in_file;
  font.cells = data / header.cell_size;
  return kGoOn;
}

/// Checks that the cells asked for by number exist, and settles how many
/// are drawn: by default every cell from the first, none at all when the
/// data holds no whole cell. Gives kGoOn, or the failure status.
int choose_cells(Request& request, const Font& font) {
  const unsigned last = request.first + (request.count_given ? request.count : 1) - 1;
  if (request.cells_given && last >= font.cells) {
    const unsigned missing = request.first > font.cells ? request.first : font.cells;
    const std::string held = font.cells == 0 ? "no whole cell" : cell_range(0, font.cells - 1);
    return fail(request.name + ": " + cell_range(missing, last) +
                (missing == last ? " is" : " are") + " past the data, which holds " + held);
  }
  if (!request.count_given) request.count = font.cells - request.first;
  return kGoOn;
}

/// The cells that the request chose, for the sheet or the font.
SheetCells chosen_cells(const Request& request, const Font& font) {
  return {font.glyphs(), request.first, request.count, font.header.cell_size, font.rows,
          font.header.dot_width};
}

/// Writes `bytes` as the whole output file that the request names.
int write_output(const Request& request, const Font& font, const std::string& bytes) {
  fileio::OutputRefusal refusal{};
  fileio::OwnedName only_copy;
  error_code = 0;
  if (fileio::write_output_file(request.out_name,
                                reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                font.id, refusal, &only_copy) < 0) {
    std::string said = std::string(request.out_name) + ": " + write_failure(refusal, error_code);
    if (only_copy != nullptr) said += "; the old file is kept only as " + std::string(only_copy.get());
    return fail(said);
  }
  return kStatusShown;
}

/// Draws the cells into a PNG sheet, or makes them a BDF font, and writes
/// it as the output file.
int write_sheet_or_font(const Request& request, const Font& font) {
  if (request.count == 0) return fail(request.name + ": the data holds no whole cell to draw");
  if (request.form == Form::bdf) {
    return write_output(request, font, encode_bdf(chosen_cells(request, font),
                                                  bdf_family(request.name)));
  }
  std::string png;
  if (!encode_png(draw_sheet(chosen_cells(request, font)), png)) {
    return fail(std::string(request.out_name) + ": the PNG encoder failed");
  }
  return write_output(request, font, png);
}

/// Prints the header's fields, then the cells as rows of '#' and '.'.
int print_text(const Request& request, const Font& font) {
  const pattern::HeaderFields& header = font.header;
  std::string out;
  out += field("file", request.name);
  out += field("length", std::to_string(font.length));
  out += field("total_size", std::to_string(header.total_size));
  out += field("data_size", std::to_string(header.data_size));
  out += field("cell_size", std::to_string(header.cell_size));
  out += field("dot_width", std::to_string(header.dot_width));
  out += field("cells", std::to_string(font.cells) + ", " + counted(font.rows, "row") + " of " +
                            counted(font.bytes_per_row, "byte") + " each");
  if (header.data_size > font.in_file) {
    out += field("note", "the file holds only " + counted(font.in_file, "byte") + " of glyph data");
  }
  for (unsigned cell = request.first; cell < request.first + request.count; ++cell) {
    out += "\ncell " + std::to_string(cell) + "\n";
    out += draw_cell(font.glyphs() + static_cast<std::size_t>(cell) * header.cell_size, font.rows,
                     header.dot_width);
  }
  // All at once: a large file draws hundreds of thousands of characters.
  if (!platform::system().put_stdout_bytes(out.data(), out.size())) {
    return fail("standard output cannot be written");
  }
  return kStatusShown;
}

}  // namespace

int run_patview(int argc, const char* const* argv) {
  Request request;
  if (const int status = read_request(argc, argv, request); status != kGoOn) return status;
  Font font;
  if (const int status = load_font(request.name, font); status != kGoOn) return status;
  if (const int status = choose_cells(request, font); status != kGoOn) return status;
  if (request.form == Form::text) return print_text(request, font);
  return write_sheet_or_font(request, font);
}

}  // namespace hanpat::patview
