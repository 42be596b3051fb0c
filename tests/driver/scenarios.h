// What a user sees of one run of hanpat in a folder holding at most one
// file: the cases written once, and run both through run_conversion on the
// fake (run_conversion_test.cpp) and through the built command on real
// files (hanpat_command_test.cpp). Each driver makes the folder, runs the
// case and tells what it saw; check() holds that to the case.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/pattern_oracle.h"
#include "support/sjis.h"

namespace hanpat::testing {

using Bytes = std::vector<std::uint8_t>;

/// One run: the folder before it, the command line, and what it must leave.
struct Scenario {
  std::string name;
  std::vector<std::string> args;  ///< the arguments after the program's name
  const char* leaf;               ///< the one file in the folder, or nullptr
  Bytes bytes;                    ///< the file's bytes before the run
  bool read_only = false;         ///< the file may not be written by the user who runs
  int status = 0;
  std::string out;
  std::string err;
  /// The file's bytes after the run: the same as before when nullopt.
  std::optional<Bytes> after;
  /// From this offset on the file still holds the bytes it held before.
  std::size_t kept_from = 0;
};

/// What a driver saw of a run.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
  std::optional<Bytes> file;       ///< the bytes under the file's name after it
  std::vector<std::string> names;  ///< the folder's names after it, sorted
  /// The file was opened for writing (on the fake) or given a new time of
  /// change (on real files).
  bool written = false;
};

inline std::ostream& operator<<(std::ostream& out, const Scenario& s) { return out << s.name; }

/// A file that a first run leaves: found narrow, never written again.
inline Bytes narrow_pattern() { return narrowed(wide_pattern(64)); }

inline const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> cases = [] {
    std::vector<Scenario> all = {
        {.name = "no_argument", .args = {}, .leaf = nullptr, .status = 2,
         .out = "Usage: hanpat <file[.pat]>"},
        // Bytes 64 to 95 still hold the old data d32 to d63.
        {.name = "default_extension", .args = {"FONT"}, .leaf = "FONT.pat",
         .bytes = wide_pattern(96), .after = narrowed(wide_pattern(96)), .kept_from = 64},
        {.name = "already_narrow", .args = {"N"}, .leaf = "N.pat", .bytes = narrow_pattern()},
        {.name = "missing_file", .args = {"FONT"}, .leaf = nullptr, .status = 1,
         .err = "\"FONT.pat\"" + message("が見つかりません")},
        {.name = "read_only", .args = {"R.pat"}, .leaf = "R.pat", .bytes = wide_pattern(64),
         .read_only = true, .status = 1, .err = "\"R.pat\"" + message("はアクセスできません")},
    };
    // Shorter than a header, one byte short of it among them.
    for (std::size_t size : {0, 1, 18, 19, 31}) {
      all.push_back({.name = "short_file_of_" + std::to_string(size), .args = {"S.pat"},
                     .leaf = "S.pat", .bytes = Bytes(size, 0x10), .status = 1,
                     .err = message("ファイルのヘッダが不正です")});
    }
    return all;
  }();
  return cases;
}

/// Holds what a driver saw to `s`.
inline void check(const Scenario& s, const Ran& ran) {
  EXPECT_EQ(ran.status, s.status);
  EXPECT_EQ(ran.out, s.out);
  EXPECT_EQ(ran.err, s.err);
  // Nothing is left beside the file, and nothing made where none was.
  std::vector<std::string> names;
  if (s.leaf != nullptr) names.push_back(s.leaf);
  EXPECT_EQ(ran.names, names);
  if (s.leaf == nullptr) return;
  const Bytes& expected = s.after ? *s.after : s.bytes;
  ASSERT_TRUE(ran.file.has_value());
  EXPECT_EQ(ran.file->size(), s.bytes.size());
  EXPECT_EQ(*ran.file, expected);
  if (s.kept_from > 0 && ran.file->size() == s.bytes.size()) {
    EXPECT_EQ(Bytes(ran.file->begin() + static_cast<std::ptrdiff_t>(s.kept_from), ran.file->end()),
              Bytes(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.kept_from), s.bytes.end()));
  }
  // Only a file that changes is written at all; one that may not be written
  // is tried, and refused.
  if (!s.read_only) {
    EXPECT_EQ(ran.written, s.after.has_value());
  }
}

}  // namespace hanpat::testing
