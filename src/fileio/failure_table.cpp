// MS-DOS failure numbers and the error codes they become.
#include "fileio/failure_table.h"
#include "error/error_code.h"

namespace hanpat {
namespace {

constexpr FailureRow kFailureTable[] = {
    {0, 0},
    {1, ERR_INVALID},     // invalid function
    {2, ERR_NOT_FOUND},   // file not found
    {3, ERR_NOT_FOUND},   // path not found
    {4, 4},               // too many open files
    {5, ERR_ACCESS},      // access denied
    {6, 6},               // invalid handle
    {7, ERR_NO_MEMORY},   // memory control blocks destroyed
    {8, ERR_NO_MEMORY},   // insufficient memory
    {9, ERR_NO_MEMORY},   // invalid memory block address
    {10, 20},             // invalid environment
    {11, 21},             // invalid format
    {12, ERR_ACCESS},     // invalid access code
    {13, ERR_INVALID},    // invalid data
    {15, 22},             // invalid drive
    {16, ERR_ACCESS},     // removal of the current directory
    {17, 17},             // not the same device
    {18, ERR_NOT_FOUND},  // no more files
    {31, -1},             // general failure: no code of its own
    {32, ERR_ACCESS},     // sharing violation
    {33, ERR_ACCESS},     // lock violation
    {39, -1},             // disk full: the save sets its own code for a write
    {50, 15},             // network request not supported
    {53, ERR_NOT_FOUND},  // network path not found
    {55, 15},             // network device no longer available
    {60, ERR_INVALID},    // incompatible remote adapter
    {63, ERR_NOT_FOUND},  // print file deleted
    {64, ERR_NOT_FOUND},  // network name deleted
    {65, ERR_ACCESS},     // network access denied
    {66, 15},             // network device type incorrect
    {67, ERR_NOT_FOUND},  // network name not found
    {71, ERR_INVALID},    // network request not accepted
    {80, -1},             // file exists: the save chooses another name
    {87, ERR_INVALID},    // invalid parameter
};

/// Every number beyond this one translates to an invalid parameter.
constexpr int kInvalidBeyond = 88;

}  // namespace

const FailureRow* failure_rows(std::size_t& count) {
  count = sizeof kFailureTable / sizeof kFailureTable[0];
  return kFailureTable;
}

std::int16_t translate_failure(int failure) {
  for (const FailureRow& row : kFailureTable) {
    if (row.failure == failure) return row.code;
  }
  return failure > kInvalidBeyond ? ERR_INVALID : std::int16_t{-1};
}

void set_failure(int failure) { error_code = translate_failure(failure); }

}  // namespace hanpat
