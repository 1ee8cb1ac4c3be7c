#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

const uint32_t kUtf8 = platform::kUtf8CodePage;

// The text ends at its first NUL wherever it starts in memory.
TEST(PosixPlatformTest, ConversionStopsAtFirstNulAtAnyAlignment) {
  char16_t storage[64];
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length < 40; ++length) {
      char16_t* text = storage + offset;
      for (size_t i = 0; i < length; ++i)
        text[i] = u'x';
      text[length] = 0;
      text[length + 1] = u'y';  // beyond the NUL: must not count
      char out[64];
      // The bound is the text's size, beyond its NUL.
      int n = platform::WideToMultiByte(kUtf8, text, length + 2, nullptr, 0);
      ASSERT_EQ(static_cast<int>(length + 1), n) << offset << " " << length;
      ASSERT_EQ(n, platform::WideToMultiByte(kUtf8, text, length + 2, out, n));
      EXPECT_EQ(std::string(length, 'x'), std::string(out)) << offset;
    }
  }
}

TEST(PosixPlatformTest, ConversionNeedsRoomForTheNul) {
  char out[4];
  EXPECT_EQ(0, platform::WideToMultiByte(kUtf8, u"abcd", 4, out, 4));
  EXPECT_EQ(0, platform::WideToMultiByte(1252, u"abc", 3, out, 4));
}

}  // namespace
