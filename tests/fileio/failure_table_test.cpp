#include <gtest/gtest.h>

#include <algorithm>

#include "error/error_code.h"
#include "fileio/failure_table.h"
#include "platform/system.h"

namespace hanpat {
namespace {

struct Row {
  int failure;
  int code;
};

TEST(TranslateFailure, EveryListedNumber) {
  const Row rows[] = {
      {0, 0},   {1, 19},  {2, 2},   {3, 2},   {4, 4},   {5, 5},   {6, 6},   {7, 8},
      {8, 8},   {9, 8},   {10, 20}, {11, 21}, {12, 5},  {13, 19}, {15, 22}, {16, 5},
      {17, 17}, {18, 2},  {32, 5},  {33, 5},  {50, 15}, {53, 2},  {55, 15}, {60, 19},
      {63, 2},  {64, 2},  {65, 5},  {66, 15}, {67, 2},  {71, 19}, {87, 19},
  };
  for (Row r : rows) EXPECT_EQ(translate_failure(r.failure), r.code) << r.failure;
}

// The table's shape: one row a number, in rising order, and a row for
// every failure the hosts give, so that none reaches the reporter by
// chance.
TEST(TranslateFailure, TableHasOneRowANumberInOrderAndOneForEveryHostFailure) {
  std::size_t count = 0;
  const FailureRow* rows = failure_rows(count);
  ASSERT_GT(count, 0u);
  for (std::size_t i = 1; i < count; ++i) {
    EXPECT_LT(rows[i - 1].failure, rows[i].failure) << "row " << i;
  }
  for (const platform::Failure failure : platform::kAllFailures) {
    EXPECT_TRUE(std::any_of(rows, rows + count, [&](const FailureRow& row) {
      return row.failure == failure;
    })) << failure;
  }
}

TEST(TranslateFailure, UnlistedNumbersAndThoseAbove88) {
  for (int failure : {14, 19, 31, 39, 40, 52, 80, 88}) {
    EXPECT_EQ(translate_failure(failure), -1) << failure;
  }
  for (int failure : {89, 112, 1000}) EXPECT_EQ(translate_failure(failure), 19) << failure;
}

}  // namespace
}  // namespace hanpat
