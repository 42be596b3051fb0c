// The Windows layer's choices on the facts it reads: which switch, what
// only ReplaceFileW keeps, when a copy is refused and the file written in
// place, when a failure is known to come from a name's length.
#include "platform/win32_choices.h"

#include <gtest/gtest.h>

namespace hanpat::platform::win32 {
namespace {

// Feeds hand-written flags, error codes and lengths to the decision functions and compares their
// answers; no test here creates or opens a file. Three decisions are tabled: a case struct feeds a
// parameterized fixture, and the lambda closing each instantiation turns the row's name into the
// test's name. The others are checked in plain tests further down. No state passes between cases,
// so they hold in any order.
constexpr Carried kNothing{false, false, false, false, false};

// Rows are filled by position, so reordering fields here or in Carried changes what a row means
// without a compile error. GoogleTest needs names that are unique within the suite and made of
// letters, digits and underscores.
struct CarriedCase {
  const char* name;
  Carried carried;
  bool kept_only;  // on Windows; under Wine never
};

// Found by argument-dependent lookup, so it has to stay in the namespace of its type; without it
// GoogleTest would print a failing case as raw bytes.
void PrintTo(const CarriedCase& c, std::ostream* os) { *os << c.name; }

class KeptOnlyByReplaceFile : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(KeptOnlyByReplaceFile, OnWindowsAndNeverUnderWine) {
  const CarriedCase& c = GetParam();
  EXPECT_EQ(kept_only_by_replace_file(c.carried, false), c.kept_only);
  EXPECT_FALSE(kept_only_by_replace_file(c.carried, true));
}

// Each row after the first sets a single flag, which proves that any one of the five is enough by
// itself.
INSTANTIATE_TEST_SUITE_P(
    Facts, KeptOnlyByReplaceFile,
    ::testing::Values(CarriedCase{"nothing", kNothing, false},
                      CarriedCase{"compressed", {true, false, false, false, false}, true},
                      CarriedCase{"short_name", {false, true, false, false, false}, true},
                      CarriedCase{"named_stream", {false, false, true, false, false}, true},
                      CarriedCase{"object_id", {false, false, false, true, false}, true},
                      CarriedCase{"own_access_list", {false, false, false, false, true}, true}),
    [](const ::testing::TestParamInfo<CarriedCase>& info) { return info.param.name; });

struct ListCase {
  const char* name;
  AccessList list;
  bool own;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class OwnAccessList : public ::testing::TestWithParam<ListCase> {};

TEST_P(OwnAccessList, IsOneANewFileWouldLack) {
  EXPECT_EQ(own_access_list(GetParam().list), GetParam().own);
}

// Each later row differs from the first in one flag, so that flag alone turns the answer. A list
// that could not be read counts as the file's own: the doubt falls on the side of keeping it.
INSTANTIATE_TEST_SUITE_P(
    Facts, OwnAccessList,
    ::testing::Values(ListCase{"all_from_the_folder", {true, true, false, false}, false},
                      ListCase{"unreadable", {false, true, false, false}, true},
                      ListCase{"none_at_all", {true, false, false, false}, true},
                      ListCase{"protected", {true, true, true, false}, true},
                      ListCase{"an_entry_of_its_own", {true, true, false, true}, true}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

struct SwitchCase {
  const char* name;
  bool exists, must_exist, read_only, kept_only;
  Switch way;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class FirstSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(FirstSwitch, FollowsWhatTheNameHolds) {
  const SwitchCase& c = GetParam();
  EXPECT_EQ(first_switch(c.exists, c.must_exist, c.read_only, c.kept_only), c.way);
}

// The rows also fix precedence. read_only_file sets kept_only too and still gets
// Switch::read_only, so that check wins over the backup; the last row shows that read_only counts
// only where the name exists.
INSTANTIATE_TEST_SUITE_P(
    Facts, FirstSwitch,
    ::testing::Values(
        SwitchCase{"plain_file", true, true, false, false, Switch::one_step},
        SwitchCase{"file_with_what_only_replace_keeps", true, true, false, true,
                   Switch::through_backup},
        SwitchCase{"read_only_file", true, true, true, true, Switch::read_only},
        SwitchCase{"no_file_where_one_must_be", false, true, false, false, Switch::not_found},
        SwitchCase{"free_name", false, false, false, false, Switch::one_step},
        // A name that holds nothing has no attributes to read: all bits set.
        SwitchCase{"free_name_reads_as_every_attribute", false, false, true, false,
                   Switch::one_step}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST(Win32Choices, OnlyAccessDeniedOnAFileSendsTheSwitchThroughTheBackup) {
  EXPECT_TRUE(through_backup_after(5, true));
  EXPECT_FALSE(through_backup_after(5, false));
  // 1175 is ReplaceFileW's own failure to remove the replaced file, and even that does not lead to
  // the backup. The streamed number tells which pass of the loop failed.
  for (std::uint32_t error : {0u, 2u, 32u, 87u, 1175u}) {
    EXPECT_FALSE(through_backup_after(error, true)) << error;
  }
}

// 87, an invalid parameter, counts here though it does not send a switch through the backup: a
// system may reject a class it doesn't know that way. 5 and 32 are refusals of the file itself, so
// they must not pass for a missing operation.
TEST(Win32Choices, UnknownClassesAreTheErrorsOfAMissingOperation) {
  for (std::uint32_t error : {1u, 50u, 87u, 120u}) EXPECT_TRUE(unknown_class(error)) << error;
  for (std::uint32_t error : {0u, 5u, 32u, 17u, 183u}) EXPECT_FALSE(unknown_class(error)) << error;
}

// The full truth table: either fact alone is not enough.
TEST(Win32Choices, TheOldFileIsPutBackOnlyWhenTheBackupIsIt) {
  EXPECT_TRUE(put_back(true, true));
  EXPECT_FALSE(put_back(true, false));
  EXPECT_FALSE(put_back(false, true));
  EXPECT_FALSE(put_back(false, false));
}

TEST(Win32Choices, CopiesLoseAttributesUnderWineUnlessTheTestsAllowThem) {
  EXPECT_TRUE(copies_lose_attributes(true, false));
  EXPECT_FALSE(copies_lose_attributes(true, true));
  EXPECT_FALSE(copies_lose_attributes(false, false));
  EXPECT_FALSE(copies_lose_attributes(false, true));
  EXPECT_TRUE(creation_time_given(false));
  EXPECT_FALSE(creation_time_given(true));
}

// Error 31 is the general failure, which names no cause, so the length has to decide. Linux's 4096
// includes the terminating null: 4095 still fits and 4096 is the first length refused. At 40000,
// leaving Wine or getting error 5 instead each turns the answer to false.
TEST(Win32Choices, AGeneralFailureIsTheLengthOnlyUnderWineAndPastLinuxsLimit) {
  EXPECT_TRUE(refused_for_length(31, true, 4096));
  EXPECT_TRUE(refused_for_length(31, true, 40000));
  EXPECT_FALSE(refused_for_length(31, true, 4095));
  EXPECT_FALSE(refused_for_length(31, false, 40000));
  EXPECT_FALSE(refused_for_length(5, true, 40000));
}

}  // namespace
}  // namespace hanpat::platform::win32
