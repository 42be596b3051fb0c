// What the replacing save does when one of its steps fails: write in place
// instead, fail with a code, or give up because another program took the
// name. One table of plain rows decides, so that the save and its tests
// read the same answers.
#pragma once

#include <cstddef>

namespace hanpat::fileio {

/// The steps of the replacing path whose failures the table judges.
enum class Step {
  spell,       ///< listed_name: the name as a case-folding folder lists it
  create,      ///< HiddenCopy::create
  prepare,     ///< prepare_copy
  write,       ///< the copy's bytes
  give,        ///< copy_attributes
  flush,       ///< the copy's sync
  close,       ///< the copy's close
  move_aside,  ///< HiddenCopy::move_aside
  exchange,    ///< exchange_at
  look,        ///< a look at what a name holds, around the switch
  replace,     ///< replace_at, where the host replaces without an exchange
};

/// What a failed step leads to.
enum class Then {
  in_place,        ///< the content is written in place instead
  fail,            ///< the save fails with the failure's own code
  fail_disk_full,  ///< the save fails with code 40, whatever the failure
  name_taken,      ///< the name no longer leads to the loaded file: code 5
};

/// The failure of a row that matches any failure a write in place does not
/// share (kFailuresOfTheCopyAlone), and the one that matches any failure.
inline constexpr int kOnlyTheCopy = -1;
inline constexpr int kAnyFailure = -2;

/// A row: when `step` fails with `failure` (a failure number, kOnlyTheCopy
/// or kAnyFailure), the save does `then`. The first row of the step that
/// matches decides.
struct PolicyRow {
  Step step;
  int failure;
  Then then;
};

/// The rows, and their number in `count`.
const PolicyRow* policy_rows(std::size_t& count);

/// Whether a write in place shares no part of `failure`: only a copy meets it.
bool copy_alone_fails(int failure);

/// What the save does when `step` fails with `failure`.
Then after_failure(Step step, int failure);

}  // namespace hanpat::fileio
