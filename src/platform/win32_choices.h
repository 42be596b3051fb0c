// What the Windows layer decides about a save, as plain functions of facts
// that it has read of the files and of the host. No operating-system header
// is needed here, so that every choice is tested on any host, and the layer
// (win32_system.cpp) is left with reading the facts and acting on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hanpat::platform::win32 {

/// What a file carries that ReplaceFileW gives the file that replaces it
/// and that a new file beside it lacks. Whatever could not be read is taken
/// as there.
struct Carried {
  bool compressed_or_encrypted;
  bool short_name;       ///< an 8.3 name, which a rename would make anew
  bool named_stream;     ///< such as Zone.Identifier
  bool object_id;
  bool own_access_list;  ///< an access list that a new file there would not get
};

/// Whether only ReplaceFileW keeps what the file carries. Under Wine
/// nothing is: its 8.3 names follow from the long ones, it keeps no streams
/// or object IDs, and its access lists stand for the Unix mode, which a
/// copy is refused for (copies_lose_attributes).
bool kept_only_by_replace_file(const Carried& carried, bool under_wine);

/// The facts of an access list that tell whether it is the file's own.
struct AccessList {
  bool readable;          ///< the list and its control bits could be read
  bool present;           ///< there is a list (none: everyone may do anything)
  bool protected_list;    ///< it takes no entries from the folder
  bool entry_of_its_own;  ///< an entry not taken from the folder
};

/// Whether a new file in the folder would lack the list: one that could not
/// be read, no list at all, one protected from the folder's, or one with an
/// entry of its own.
bool own_access_list(const AccessList& list);

/// How the copy is put in the file's place.
enum class Switch {
  one_step,        ///< a rename over the file, by the copy's handle
  through_backup,  ///< ReplaceFileW, with the old file moved to a backup name
  not_found,       ///< refused: no file under the name, and one must be there
  read_only,       ///< refused: Windows never replaces a read-only file
};

/// The first way tried, from what the name holds now.
Switch first_switch(bool exists, bool must_exist, bool read_only, bool kept_only_by_replace);

/// Whether a one-step switch that failed with the Win32 error `error` is
/// tried again through ReplaceFileW: access denied is what Windows before
/// its POSIX-semantics rename (and Wine) give for a file that a handle
/// holds open.
bool through_backup_after(std::uint32_t error, bool exists);

/// Whether a Win32 error of SetFileInformationByHandle says that it knows
/// no such class of information, or the file system no such operation.
bool unknown_class(std::uint32_t error);

/// After ReplaceFileW failed: whether the old file is moved back from the
/// backup name, which happens only when it is there and is the old file.
bool put_back(bool backup_found, bool backup_is_the_old_file);

/// Whether a new file made in a folder cannot be given all that a file
/// there carries: under Wine (its Unix owner, group, mode and extended
/// attributes), unless the layer's own tests allow the copies.
bool copies_lose_attributes(bool under_wine, bool copies_allowed);

/// Whether copy_attributes gives and checks the creation time: Wine keeps
/// none of its own (Linux has none to set).
bool creation_time_given(bool under_wine);

/// Whether a name refused with a general failure was refused for its
/// length: Wine gives that for a Linux path over 4,096 bytes (ENAMETOOLONG),
/// which the name shows when its UTF-8 after the drive ("Z:", which Wine
/// maps to "/") is that long: no drive maps to less than "/".
bool refused_for_length(std::uint32_t error, bool under_wine, std::size_t utf8_length);

}  // namespace hanpat::platform::win32

#ifdef _WIN32
namespace hanpat::platform::win32 {

// The layer's own, for its tests: hanpat.exe calls neither.

/// Lets every later save in this process make its copy under Wine, which
/// the layer refuses otherwise (copies_lose_attributes): for tests whose
/// files have the Unix owner and mode that a new file gets anyway.
void allow_copies_under_wine();

/// What the file at the long-form `path`, with the attributes
/// `attributes`, carries, as the layer reads it.
Carried carried_by(const wchar_t* path, std::uint32_t attributes);

}  // namespace hanpat::platform::win32
#endif
