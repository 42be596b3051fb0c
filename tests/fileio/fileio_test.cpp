#include <cstdlib>
#include <string>
#include <vector>

#include "fileio/error_code.h"
#include "fileio/fileio.h"
#include "support/fake_test.h"

namespace hanpat::fileio {
namespace {

using hanpat::platform::FakeExit;
using hanpat::platform::FakeFile;
using hanpat::platform::Op;
using hanpat::testing::wide_pattern;

TEST(AddDefaultExtension, OnlyWhenNoDotAnywhere) {
  struct Case {
    const char* name;
    const char* resolved;
  };
  for (Case c : {Case{"FONT", "FONT.pat"}, Case{"FONT.FNT", "FONT.FNT"}, Case{"..\\FONT", "..\\FONT"},
                 Case{"../FONT", "../FONT"}, Case{"dir.d/FONT", "dir.d/FONT"}, Case{"FONT.", "FONT."},
                 Case{"", ".pat"}, Case{"\x82\xaa", "\x82\xaa.pat"}}) {
    OwnedName name = add_default_extension(c.name, ".pat");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name.get(), c.resolved);
  }
}

using LoadTest = hanpat::testing::FakeTest;

TEST_F(LoadTest, ReadsTheWholeFile) {
  fake.files["F.pat"].bytes = wide_pattern(65279);
  std::uint16_t count = 0;
  std::uint8_t* buffer = load_whole_file("F.pat", count);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 65279);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + count), fake.files["F.pat"].bytes);
  EXPECT_EQ(error_code, 0);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open_read F.pat", "length", "read 65279", "close"}));
  EXPECT_EQ(fake.open_handles(), 0u);
  std::free(buffer);
}

TEST_F(LoadTest, EmptyFileLoadsWithCountZero) {
  fake.files["E"].bytes = {};
  std::uint16_t count = 99;
  std::uint8_t* buffer = load_whole_file("E", count);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 0);
  std::free(buffer);
}

struct LoadFailure {
  const char* name;
  Op op;          // the call refused, when `failure` is not 0
  int failure;
  std::int64_t length;  // the length the file reports
  int code;
  std::vector<std::string> calls;
};

void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class LoadFailureTest : public hanpat::testing::FakeTest,
                        public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, GivesNoBufferAndItsCode) {
  const LoadFailure& c = GetParam();
  fake.files["F"].bytes = wide_pattern(64);
  fake.files["F"].reported_length = c.length;
  if (c.failure != 0) fake.refuse(c.op, c.failure);
  std::uint16_t count = 0;
  EXPECT_EQ(load_whole_file("F", count), nullptr);
  EXPECT_EQ(error_code, c.code);
  EXPECT_EQ(fake.calls, c.calls);
  EXPECT_EQ(fake.open_handles(), 0u);
}

const LoadFailure kLoadFailures[] = {
    {"missing_file", Op::open_read, 2, -1, 2, {"open_read F"}},
    {"path_missing", Op::open_read, 3, -1, 2, {"open_read F"}},
    {"access_denied", Op::open_read, 5, -1, 5, {"open_read F"}},
    {"sharing_violation", Op::open_read, 32, -1, 5, {"open_read F"}},
    {"too_many_files", Op::open_read, 4, -1, 4, {"open_read F"}},
    {"general_failure", Op::open_read, 31, -1, -1, {"open_read F"}},
    {"length_refused", Op::length, 6, -1, 8, {"open_read F", "length", "close"}},
    {"too_large", Op::read, 0, 65280, 8, {"open_read F", "length", "close"}},
    {"four_gigabytes", Op::read, 0, 0x100000000LL, 8, {"open_read F", "length", "close"}},
    {"four_gigabytes_and_a_little", Op::read, 0, 0x100000010LL, 8, {"open_read F", "length", "close"}},
    {"read_refused", Op::read, 5, -1, 5, {"open_read F", "length", "read 64", "close"}},
    {"read_general_failure", Op::read, 31, -1, -1, {"open_read F", "length", "read 64", "close"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadFailureTest, ::testing::ValuesIn(kLoadFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, DirectoryIsAccessDenied) {
  fake.files["D"].directory = true;
  std::uint16_t count = 0;
  EXPECT_EQ(load_whole_file("D", count), nullptr);
  EXPECT_EQ(error_code, ERR_ACCESS);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"open_read D"});
}

TEST_F(LoadTest, FailedCloseKeepsTheBufferAndLeavesItsCode) {
  fake.files["F"].bytes = wide_pattern(64);
  fake.refuse(Op::close, 6);
  std::uint16_t count = 0;
  std::uint8_t* buffer = load_whole_file("F", count);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(error_code, 6);
  std::free(buffer);
}

using SaveTest = hanpat::testing::FakeTest;

TEST_F(SaveTest, WritesOverTheStartWithoutShortening) {
  fake.files["F"].bytes = std::vector<std::uint8_t>(10, 'o');
  const std::uint8_t data[] = {'n', 'e', 'w'};
  EXPECT_EQ(write_whole_file("F", data, 3), 3);
  EXPECT_EQ(fake.files["F"].bytes, (std::vector<std::uint8_t>{'n', 'e', 'w', 'o', 'o', 'o', 'o', 'o', 'o', 'o'}));
  EXPECT_EQ(fake.files.size(), 1u);
  EXPECT_EQ(error_code, 0);
}

TEST_F(SaveTest, MissingFileIsCreatedWithTheCodeCleared) {
  const std::uint8_t data[] = {1, 2};
  EXPECT_EQ(write_whole_file("N", data, 2), 2);
  EXPECT_EQ(fake.files["N"].bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"open_write N", "create N", "write 2", "close"}));
  EXPECT_EQ(error_code, 0);
}

struct WriteFailure {
  const char* name;
  Op op;
  int failure;
  bool exists;
  std::size_t room;  // bytes the disk takes; SIZE_MAX for no limit
  int result;
  int code;
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class WriteFailureTest : public hanpat::testing::FakeTest,
                         public ::testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailureTest, GivesItsCode) {
  const WriteFailure& c = GetParam();
  if (c.exists) fake.files["F"].bytes = std::vector<std::uint8_t>(8, 'o');
  if (c.failure != 0) fake.refuse(c.op, c.failure);
  if (c.room != SIZE_MAX) fake.limit_room(c.room);
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(write_whole_file("F", data, 4), c.result);
  EXPECT_EQ(error_code, c.code);
  EXPECT_EQ(fake.open_handles(), 0u);
}

const WriteFailure kWriteFailures[] = {
    {"open_refused", Op::open_write, 5, true, SIZE_MAX, -1, 5},
    {"open_path_missing_creates", Op::open_write, 3, false, SIZE_MAX, 4, 0},
    {"create_refused", Op::create, 5, false, SIZE_MAX, -1, 5},
    {"create_path_missing", Op::create, 3, false, SIZE_MAX, -1, 2},
    {"write_refused", Op::write, 5, true, SIZE_MAX, -1, 40},
    {"short_write", Op::write, 0, true, 3, -1, 40},
    {"nothing_written", Op::write, 0, true, 0, -1, 40},
};

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailureTest, ::testing::ValuesIn(kWriteFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveTest, ReadOnlyFileIsRefusedAndNothingCreated) {
  fake.files["F"].bytes = {1, 2, 3};
  fake.files["F"].read_only = true;
  const std::uint8_t data[] = {9};
  EXPECT_EQ(write_whole_file("F", data, 1), -1);
  EXPECT_EQ(error_code, ERR_ACCESS);
  EXPECT_EQ(fake.files["F"].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(fake.calls, std::vector<std::string>{"open_write F"});
}

TEST_F(SaveTest, SaveComposesALongNameAndReturnsWhenAllIsWell) {
  const std::string base(200, 'n');
  fake.files[base + ".x"].bytes = {0, 0};
  const std::uint8_t data[] = {7};
  EXPECT_EQ(save_whole_file(base.c_str(), ".x", data, 1), 1);
  EXPECT_EQ(fake.files[base + ".x"].bytes, (std::vector<std::uint8_t>{7, 0}));
  EXPECT_EQ(fake.err, "");
}

TEST_F(SaveTest, SaveReportsItsOwnFailure) {
  fake.files["F.pat"].bytes = {0, 0};
  fake.refuse(Op::write, 5);
  const std::uint8_t data[] = {7};
  try {
    save_whole_file("F.pat", "", data, 1);
    FAIL() << "the save returned after a failure";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(fake.err.substr(0, 4), "\x83\x66\x83\x42");  // ディ: the disk-full message
}

TEST_F(SaveTest, SaveReportsACodeLeftPendingEarlier) {
  fake.files["F.pat"].bytes = {0, 0};
  error_code = 6;  // a failed close of the load
  const std::uint8_t data[] = {7};
  try {
    save_whole_file("F.pat", "", data, 1);
    FAIL() << "the save returned with a code pending";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(fake.files["F.pat"].bytes, (std::vector<std::uint8_t>{7, 0}));
  EXPECT_NE(fake.err.find(" #06 "), std::string::npos);
}

}  // namespace
}  // namespace hanpat::fileio
