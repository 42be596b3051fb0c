// What a test needs of the host beyond the build: a program from a package,
// or root. Each gives an empty string when the host has it, and otherwise
// the reason the test skips with, naming the package or what root is for:
//
//   if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
//
// CI has every package and root, and fails on any skipped test.
#pragma once

#include <string>

namespace hanpat::testing {

/// Empty when `program` is found on the PATH; otherwise "needs PROGRAM, from
/// the package PACKAGE". Under an emulator strace is never there: it would
/// trace the emulator (such a test has the CTest label native).
std::string missing_program(const std::string& program, const std::string& package);

/// Empty when the process is root; otherwise "needs root to " and `purpose`.
/// A test that needs root has "AsRoot" in its name, which gives it the CTest
/// label root (`ctest -L root`, `ctest -LE root`); called from a test
/// without it, this fails the test.
std::string missing_root(const std::string& purpose);

}  // namespace hanpat::testing
