/*
 * Turns facts the caller has already read into decisions, with no system calls and no state kept.
 * For one replacement, put_in_place asks first_switch, then through_backup_after if the rename
 * failed; put_back is asked only once ReplaceFileW has failed too.
 */
#include "platform/win32_choices.h"

namespace hanpat::platform::win32 {
namespace {

// The Win32 errors these choices look at, as Windows numbers them.
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorGeneralFailure = 31;
constexpr std::uint32_t kErrorNotSupported = 50;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorCallNotImplemented = 120;

/// Linux's PATH_MAX, its NUL included.
constexpr std::size_t kLinuxPathMax = 4096;

}  // namespace

bool kept_only_by_replace_file(const Carried& carried, bool under_wine) {
  if (under_wine) return false;
  return carried.compressed_or_encrypted || carried.short_name || carried.named_stream ||
         carried.object_id || carried.own_access_list;
}

bool own_access_list(const AccessList& list) {
  return !list.readable || !list.present || list.protected_list || list.entry_of_its_own;
}

Switch first_switch(bool exists, bool must_exist, bool read_only, bool kept_only_by_replace) {
  // Existence comes first: for a missing file the caller's attributes are INVALID_FILE_ATTRIBUTES,
  // all bits set, so `read_only` arrives true and would refuse a rename to a free name.
  if (!exists) return must_exist ? Switch::not_found : Switch::one_step;
  if (read_only) return Switch::read_only;
  return kept_only_by_replace ? Switch::through_backup : Switch::one_step;
}

bool through_backup_after(std::uint32_t error, bool exists) {
  // Takes the raw Win32 error: 19 (write-protected) is reported as 5 later, yet causes no retry
  // here.
  return exists && error == kErrorAccessDenied;
}

bool unknown_class(std::uint32_t error) {
  // ERROR_SUCCESS is not listed, so move_in_one_step stops falling back once a rename succeeds.
  return error == kErrorInvalidParameter || error == kErrorInvalidFunction ||
         error == kErrorNotSupported || error == kErrorCallNotImplemented;
}

bool put_back(bool backup_found, bool backup_is_the_old_file) {
  return backup_found && backup_is_the_old_file;
}

bool copies_lose_attributes(bool under_wine, bool copies_allowed) {
  return under_wine && !copies_allowed;
}

bool creation_time_given(bool under_wine) { return !under_wine; }

bool refused_for_length(std::uint32_t error, bool under_wine, std::size_t utf8_length) {
  // The length excludes the NUL, the limit includes it: 4,095 bytes fit, 4,096 do not.
  return under_wine && error == kErrorGeneralFailure && utf8_length >= kLinuxPathMax;
}

}  // namespace hanpat::platform::win32
