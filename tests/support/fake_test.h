// A test fixture that runs the code under test on the in-memory services,
// with the console and the pending error as they are at start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "error/error_code.h"
#include "platform/fake_system.h"
#include "support/pattern_oracle.h"

namespace hanpat::testing {

class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::use_system(&fake);
    console::select_driver(console::stdout_driver);
    console::cursor_position = 0;
    console::current_colour = 7;
    error_code = 0;
  }
  void TearDown() override {
    console::select_driver(console::stdout_driver);
    platform::use_system(previous_);
  }

  platform::FakeSystem fake;

 private:
  platform::System* previous_ = nullptr;
};

using platform::exit_status;

/// Whether the calls `expected` come in `calls` in this order, with any
/// others between them: the order that matters, not every call made.
inline ::testing::AssertionResult in_order(const std::vector<std::string>& calls,
                                           const std::vector<std::string>& expected) {
  auto at = calls.begin();
  for (const std::string& call : expected) {
    at = std::find(at, calls.end(), call);
    if (at == calls.end()) return ::testing::AssertionFailure() << "no \"" << call << "\" in order";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

/// Whether `call` is among `calls`.
inline bool made(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

/// A string of the given bytes, for comparing with what a stream received.
inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace hanpat::testing
