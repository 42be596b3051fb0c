// A test fixture that runs the code under test on the in-memory services,
// with the console and the pending error as they are at start.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "fileio/error_code.h"
#include "platform/fake_system.h"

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

/// Runs `action`, which may end the program through the fake; gives the
/// status it ended with, or 0 when it returned.
template <typename Action>
int exit_status(Action action) {
  try {
    action();
    return 0;
  } catch (const platform::FakeExit& e) {
    return e.status;
  }
}

/// A string of the given bytes, for comparing with what a stream received.
inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

/// A wide pattern file of `size` bytes: dot_width 16, cell_size 32, the
/// other header bytes 0xA0 + offset and each data byte its offset's low
/// byte.
inline std::vector<std::uint8_t> wide_pattern(std::size_t size) {
  std::vector<std::uint8_t> file(size);
  for (std::size_t i = 0; i < size; ++i) {
    file[i] = i < 32 ? static_cast<std::uint8_t>(0xA0 + i) : static_cast<std::uint8_t>(i);
  }
  if (size >= 32) {
    file[4] = 0x34, file[5] = 0x12;   // total_size, stale
    file[10] = 0x78, file[11] = 0x56; // data_size, stale
    file[12] = 32, file[13] = 0;      // cell_size
    file[18] = 16;                    // dot_width
  }
  return file;
}

/// What a conversion leaves on disk of a file made by wide_pattern: the
/// narrowed content over the start, the old bytes behind it.
inline std::vector<std::uint8_t> narrowed(std::vector<std::uint8_t> file) {
  const std::size_t kept = (file.size() - 32) / 2;
  for (std::size_t i = 0; i < kept; ++i) file[32 + i] = file[32 + 2 * i];
  file[4] = static_cast<std::uint8_t>((kept + 32) & 0xFF);
  file[5] = static_cast<std::uint8_t>((kept + 32) >> 8);
  file[10] = static_cast<std::uint8_t>(kept & 0xFF);
  file[11] = static_cast<std::uint8_t>(kept >> 8);
  file[12] = 16, file[13] = 0;  // cell_size 32 halved
  file[18] = 8;
  return file;
}

}  // namespace hanpat::testing
