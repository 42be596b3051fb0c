// What a test needs of the host beyond the build: a program from a package,
// or root. Each gives an empty string when the host has it, and otherwise
// the reason the test skips with, naming the package or what root is for:
//
//   if (std::string why = missing_program("strace", "strace"); !why.empty()) GTEST_SKIP() << why;
//
// CI has every package and root, and fails on any skipped test.
#pragma once

#include <initializer_list>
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

/// A program that a test runs, and the package it comes from.
struct Tool {
  const char* program;
  const char* package;
};

/// Skips the test without one of the tools given, saying why.
#define REQUIRE_TOOLS(...)                                                               \
  do {                                                                                   \
    for (const ::hanpat::testing::Tool& tool :                                           \
         std::initializer_list<::hanpat::testing::Tool>{__VA_ARGS__}) {                  \
      if (std::string why = ::hanpat::testing::missing_program(tool.program, tool.package); \
          !why.empty()) {                                                                \
        GTEST_SKIP() << why;                                                             \
      }                                                                                  \
    }                                                                                    \
  } while (false)

/// Skips the test without root, which it needs for `purpose`, or without
/// one of the tools that follow, saying why.
#define REQUIRE_ROOT_TO(purpose, ...)                                                    \
  do {                                                                                   \
    if (std::string why = ::hanpat::testing::missing_root(purpose); !why.empty()) {      \
      GTEST_SKIP() << why;                                                               \
    }                                                                                    \
    REQUIRE_TOOLS(__VA_ARGS__);                                                          \
  } while (false)

}  // namespace hanpat::testing
