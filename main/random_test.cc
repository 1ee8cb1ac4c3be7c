#include "main/random.h"

#include <gtest/gtest.h>

namespace {

TEST(RandomTest, IntegerDrawCoversRangeEvenly) {
  Random random(12345);
  const int32_t n = 7;
  const int draws = 70000;
  int counts[n] = {};
  for (int i = 0; i < draws; ++i) {
    int32_t k = random.NextBelow(n);
    ASSERT_GE(k, 0);
    ASSERT_LT(k, n);
    ++counts[k];
  }
  for (int count : counts)
    EXPECT_NEAR(draws / n, count, draws / n / 20);
}

TEST(RandomTest, RealDrawSplitsEvenlyAtHalf) {
  Random random(99);
  int below = 0;
  const int draws = 100000;
  for (int i = 0; i < draws; ++i) {
    double r = random.NextReal();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    below += r < 0.5;
  }
  EXPECT_NEAR(draws / 2, below, draws / 100);
}

TEST(RandomTest, EmptyRangeGivesZeroAndStillAdvances) {
  for (int32_t n : {0, -1, -250}) {
    Random a(7), b(7);
    EXPECT_EQ(0, a.NextBelow(n));
    b.NextReal();
    EXPECT_EQ(b.NextReal(), a.NextReal()) << n;
  }
}

TEST(RandomTest, OneIsAlwaysZero) {
  Random random(1);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(0, random.NextBelow(1));
}

TEST(RandomTest, SeedsGiveDifferentStreams) {
  Random a(1), b(2);
  int same = 0;
  for (int i = 0; i < 100; ++i)
    same += a.NextBelow(1000000) == b.NextBelow(1000000);
  EXPECT_LT(same, 3);
}

}  // namespace
