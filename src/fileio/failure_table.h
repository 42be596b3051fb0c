// The translation of the platform's MS-DOS failure numbers into the pending
// error code, as the run-time's table gives it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hanpat {

/// One MS-DOS failure number and the error code it becomes.
struct FailureRow {
  int failure;
  std::int16_t code;
};

/// The translation table, one row a number in rising order; its `count`
/// rows are filled in `count`.
const FailureRow* failure_rows(std::size_t& count);

/// The error code that an MS-DOS failure number stands for; -1 for a
/// number with no code of its own.
std::int16_t translate_failure(int failure);

/// Makes the code for `failure` pending.
void set_failure(int failure);

}  // namespace hanpat
