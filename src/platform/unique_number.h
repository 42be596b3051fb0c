// How each host makes the numbers that keep hidden names apart, written
// once: a reading of its clock and what tells its process from the others
// where a host has that without a call (Windows's process number; Linux
// gives 0), mixed with a count of the calls made, so that two calls never
// give the same number, and two processes at the same moment only by a rare
// chance.
#pragma once

#include <cstdint>

namespace hanpat::platform {

/// The number for a clock reading `ticks` (any resolution) and a number
/// `process` that tells the process from the others.
inline std::uint64_t mix_unique_number(std::uint64_t ticks, std::uint64_t process) {
  static std::uint64_t calls = 0;
  return (ticks << 16) ^ (process << 32) ^ (++calls << 56);
}

}  // namespace hanpat::platform
