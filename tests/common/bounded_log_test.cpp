/*
 * Exercises a text log that is bounded both in lines and in chars. Random appends check the two
 * bounds after every step, and fixed ones pin down what is dropped and what stays.
 */
#include "common/bounded_log.h"

#include <gtest/gtest.h>

#include <random>

namespace pellox {
namespace {

TEST(BoundedLog, NeverHoldsMoreThanFortyLinesOrAThousandChars) {
  BoundedLog log("MemoDebug\r\n");
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string mess(rng() % 120, 'x');
    if (rng() % 3) mess += "\r\n";
    log.Append(mess);
    ASSERT_LE(log.LineCount(), 40u);
    ASSERT_LE(log.Text().size(), 1000u);
  }
}

TEST(BoundedLog, DropsWholeLinesFromTheFront) {
  BoundedLog log;
  for (int i = 0; i < 45; ++i) log.Append("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(log.LineCount(), 40u);
  EXPECT_EQ(log.Text().substr(0, 9), "line 5\r\nl");
  // A message without a line end continues the last line.
  log.Append("A5 5A ");
  log.Append("AA ");
  EXPECT_EQ(log.Text().substr(log.Text().size() - 9), "A5 5A AA ");
}

TEST(BoundedLog, OneMessageOverTheLimitEmptiesTheLog) {
  BoundedLog log("MemoDebug\r\n");
  log.Append(std::string(1001, 'y'));
  EXPECT_EQ(log.Text(), "");
  log.Append(std::string(1000, 'y'));
  EXPECT_EQ(log.Text().size(), 1000u);
}

}  // namespace
}  // namespace pellox
