#include "main/random.h"

#include <gtest/gtest.h>

#include <vector>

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

  // Bounds whose biased zone is large, so that draws are rejected and
  // taken again (with 1431655766, a third of them), far enough that the
  // redraws show: a threshold computed in 64 bits changes the 10th draw of
  // the first row.
  const struct {
    int32_t bound;
    std::vector<int32_t> draws;
    uint32_t real_after;
  } redraws[] = {
      {1500000000,
       {444752529, 614858321, 1331045075, 821917543, 424427570, 674227652,
        1459938136, 149564987, 196448059, 450849643, 1234531704, 193426867},
       577542425u},
      {1431655766,
       {1400434164, 586843640, 1270398904, 209732297, 643507937, 1393419233,
        1328154126, 794383496, 142750384, 187497331, 129799699, 572661613},
       1290922983u},
  };
  for (const auto& row : redraws) {
    Random c(7);
    for (int32_t k : row.draws)
      EXPECT_EQ(k, c.NextBelow(row.bound)) << row.bound;
    EXPECT_EQ(row.real_after, c.NextReal()) << row.bound;
  }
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
