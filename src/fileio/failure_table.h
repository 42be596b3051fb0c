// The translation of the platform's MS-DOS failure numbers into the pending
// error code, as the run-time's table gives it.
#pragma once

#include <cstdint>

namespace hanpat {

/// The error code that an MS-DOS failure number stands for; -1 for a
/// number with no code of its own.
std::int16_t translate_failure(int failure);

/// Makes the code for `failure` pending.
void set_failure(int failure);

}  // namespace hanpat
