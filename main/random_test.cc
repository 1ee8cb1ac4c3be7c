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
  for (int i = 0; i < draws; ++i)
    below += random.NextReal() < Random::kOneHalf;
  EXPECT_NEAR(draws / 2, below, draws / 100);
}

// The draws of a seed are a promise (README.md, "Reproducible runs"): the
// values below come from the README's model of the generator, and every
// target must give them.
TEST(RandomTest, SeedsGiveTheDocumentedDraws) {
  Random a(424242);
  for (uint32_t x : {1040707320u, 1517860882u, 3503716840u, 2741360489u})
    EXPECT_EQ(x, a.NextReal());

  Random b(0xFFFFFFFFu);  // TEST_SEED=-1
  for (int32_t k : {2, 1, 0, 2, 4})
    EXPECT_EQ(k, b.NextBelow(7));
  EXPECT_EQ(4270424894u, b.NextReal());

  // A bound whose biased zone is large: draws are rejected and taken again.
  Random c(7);
  for (int32_t k :
       {444752529, 614858321, 1331045075, 821917543, 424427570, 674227652})
    EXPECT_EQ(k, c.NextBelow(1500000000));
  EXPECT_EQ(4180257700u, c.NextReal());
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
