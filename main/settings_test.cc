#include "main/settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/unit/environment.h"
#include "tests/unit/failing_operator_new.h"

namespace {

const int32_t kMax = std::numeric_limits<int32_t>::max();
const int32_t kMin = std::numeric_limits<int32_t>::min();

// Shows: unset, `?`
// Shows: `10`, ` 10`, `+10`, `10ms`
TEST(WideToIntTest, ReadsLeadingInteger) {
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {
      {u"", 0},
      {u"10", 10},
      {u" 10", 10},
      {u"\t\n\v\f\r7", 7},
      {u"+10", 10},
      {u"-5", -5},
      {u"10ms", 10},
      {u"1.9", 1},
      {u"0x20", 0},
      {u"abc", 0},
      {u"??", 0},
      {u"+", 0},
      {u"-", 0},
      {u"- 5", 0},
      {u"+-5", 0},
      {u"007", 7},
      {u"\u00a010", 0},
      {u"\uff11", 0},
      {u"2147483647", kMax},
      {u"2147483648", kMax},
      {u"-2147483648", kMin},
      {u"-2147483649", kMin},
      {u"99999999999", kMax},
      {u"-99999999999", kMin},
      {u"000000000000000000000012", 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, WideToInt(c.text));
}

// Harnesses draw seeds as unsigned 32-bit numbers, and a negative text
// names the seed its two's complement names.
// Shows: `TEST_SEED`
TEST(WideToSeedTest, TheNumberModulo2To32) {
  const struct {
    const char16_t* text;
    uint32_t seed;
  } cases[] = {
      {u"", 0},
      {u"abc", 0},
      {u" \t+42x", 42},
      {u"000000000000000000000042", 42},
      {u"-1", 0xFFFFFFFFu},
      {u"4294967295", 0xFFFFFFFFu},
      {u"4294967296", 0},
      {u"3000000000", 3000000000u},
      {u"2147483648", 0x80000000u},
      {u"-2147483648", 0x80000000u},
      {u"-4294967297", 0xFFFFFFFFu},
      {u"18446744073709551616", 0},
      {u"99999999999999999999", 1661992959u},
      {u"-99999999999999999999", 2632974337u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.seed, WideToSeed(c.text)) << std::u16string(c.text).size();
}

// Every seed of the signed 32-bit range gives the run it always gave: the
// seed is the number's two's complement, as when it was read as a setting.
TEST(WideToSeedTest, SignedRangeKeepsItsSeeds) {
  for (int64_t n = kMin; n <= kMax; n += 65521) {
    for (int64_t value : {n, -n - 1}) {
      std::string digits = std::to_string(value);
      std::u16string text(digits.begin(), digits.end());
      ASSERT_EQ(static_cast<uint32_t>(WideToInt(text.c_str())),
                WideToSeed(text.c_str()))
          << value;
    }
  }
}

class RunSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    test_env::Unset("TEST_LOOPS");
    test_env::Unset("TEST_DELAY");
    test_env::Unset("TEST_SEED");
  }
  void TearDown() override { SetUp(); }

  void Read() {
    loops_ = 128;
    delay_ = 250;
    seed_ = kRunSeed;
    ReadRunSettings(text_, loops_, delay_, seed_);
  }

  static const uint32_t kRunSeed = 0x5EED5EEDu;
  WideString text_;
  int32_t loops_ = 0;
  int32_t delay_ = 0;
  uint32_t seed_ = 0;
};

// A null value stands for a variable that is not in the environment.
// Shows: `TEST_LOOPS`
// Shows: unset, `?`
// Shows: `10`, ` 10`, `+10`, `10ms`
// Shows: `1.9`
// Shows: empty, `abc`, `??`, `0x20`, `0`
// Shows: `-5`
TEST_F(RunSettingsTest, EachValueGivesTheStatedNumber) {
  const struct {
    const char* value;
    int32_t number;
  } cases[] = {
      {nullptr, -1},  // built-in value
      {"?", -1},     {"", 0},
      {"10", 10},    {" 10", 10},
      {"+10", 10},   {"10ms", 10},
      {"1.9", 1},    {"0x20", 0},
      {"abc", 0},    {"??", 0},
      {" ?", 0},     {"? ", 0},
      {"-5", -5},    {"99999999999", kMax},
  };
  for (const char* name : {"TEST_LOOPS", "TEST_DELAY"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + "=" + (c.value ? c.value : "(unset)"));
      if (c.value)
        test_env::Set(name, c.value);
      else
        test_env::Unset(name);
      Read();
      bool loops = std::string(name) == "TEST_LOOPS";
      int32_t built_in = loops ? 128 : 250;
      int32_t expected = c.number == -1 ? built_in : c.number;
      EXPECT_EQ(expected, loops ? loops_ : delay_);
      // The other setting keeps its built-in value.
      EXPECT_EQ(loops ? 250 : 128, loops ? delay_ : loops_);
      test_env::Unset(name);
    }
  }
}

// Shows: `TEST_SEED`
TEST_F(RunSettingsTest, SeedIsTheNumberReadOrTheClock) {
  const struct {
    const char* value;
    uint32_t seed;
  } cases[] = {
      {nullptr, kRunSeed},
      {"?", kRunSeed},
      {"0", 0},
      {"-1", 0xFFFFFFFFu},
      {"4294967296", 0},
      {"3000000000", 3000000000u},
      {" 12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-2147483648", 0x80000000u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      test_env::Set("TEST_SEED", c.value);
    else
      test_env::Unset("TEST_SEED");
    Read();
    EXPECT_EQ(c.seed, seed_);
    EXPECT_EQ(128, loops_);
    EXPECT_EQ(250, delay_);
  }
}

TEST_F(RunSettingsTest, SettingTextKeepsTheDelayText) {
  test_env::Set("TEST_LOOPS", "3");
  test_env::Set("TEST_DELAY", "7 ms");
  test_env::Set("TEST_SEED", "5");
  Read();
  EXPECT_EQ(u"7 ms", text_);
}

// Shows: no memory for a setting's value
TEST_F(RunSettingsTest, UnreadableValueCountsAsEmpty) {
  test_env::Set("TEST_LOOPS", "10");
  WideString text;
  int32_t loops = 128, delay = 250;
  uint32_t seed = 1;
  // The step allocates the text of the name TEST_LOOPS, then its value
  // buffer.
  failing_new::FailNext(1, 1);
  ReadRunSettings(text, loops, delay, seed);
  EXPECT_EQ(0, loops);
  EXPECT_EQ(250, delay);
}

}  // namespace
