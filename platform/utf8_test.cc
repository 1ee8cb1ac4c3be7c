#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::u16string Decode(const std::string& bytes) {
  std::u16string text(
      utf8::DecodeLossless(bytes.data(), bytes.size(), nullptr, 0), u'\0');
  utf8::DecodeLossless(bytes.data(), bytes.size(), &text[0], text.size());
  return text;
}

// The bytes, encoded into a heap buffer of exactly their size (a write
// past it is an error of the sanitizers); a roomier one must get the same
// bytes, and one byte less must be refused.
std::string Encode(const std::u16string& text) {
  size_t size = utf8::EncodedSize(text.data(), text.size());
  std::unique_ptr<char[]> bytes(new char[size]);
  EXPECT_EQ(size, utf8::Encode(text.data(), text.size(), bytes.get(), size));
  const size_t kSlack = 100;
  std::unique_ptr<char[]> roomy(new char[size + kSlack]);
  EXPECT_EQ(size,
            utf8::Encode(text.data(), text.size(), roomy.get(), size + kSlack));
  EXPECT_EQ(std::string(bytes.get(), size), std::string(roomy.get(), size));
  if (size > 0) {
    std::unique_ptr<char[]> short_by_one(new char[size - 1]);
    EXPECT_EQ(utf8::kNoRoom, utf8::Encode(text.data(), text.size(),
                                          short_by_one.get(), size - 1));
  }
  return std::string(bytes.get(), size);
}

std::u16string Units(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

TEST(Utf8Test, DecodesWellFormedAndEscapesEveryOtherByte) {
  const struct {
    const char* name;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two-byte", "\xC3\xA9", u"\u00e9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20ac"},
      {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"ff fe", "\xFF\xFE", Units({0xDCFF, 0xDCFE})},
      {"cut sequence",
       "\xE2\x82"
       "a",
       Units({0xDCE2, 0xDC82, u'a'})},
      {"cut at end", "a\xF0\x9F\x98", Units({u'a', 0xDCF0, 0xDC9F, 0xDC98})},
      {"encoded surrogate", "\xED\xA0\x80", Units({0xDCED, 0xDCA0, 0xDC80})},
      {"overlong", "\xC0\xAF", Units({0xDCC0, 0xDCAF})},
      {"overlong three", "\xE0\x80\xAF", Units({0xDCE0, 0xDC80, 0xDCAF})},
      {"above U+10FFFF", "\xF4\x90\x80\x80",
       Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
      {"stray continuation", "\x80", Units({0xDC80})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, Decode(c.bytes)) << c.name;
    EXPECT_EQ(c.bytes, Encode(c.text)) << c.name;
  }
}

TEST(Utf8Test, LoneSurrogatesOutsideTheEscapesBecomeReplacement) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  EXPECT_EQ(kReplacement, Encode(Units({0xD800})));
  EXPECT_EQ(kReplacement + "a", Encode(Units({0xDBFF, u'a'})));
  EXPECT_EQ(kReplacement, Encode(Units({0xDC7F})));
  EXPECT_EQ(kReplacement, Encode(Units({0xDD00})));
  EXPECT_EQ(kReplacement + kReplacement, Encode(Units({0xDE00, 0xD83D})));
}

// (A NUL ends the text, as it ends a command-line argument.)
TEST(Utf8Test, EveryByteStringWithoutNulRoundTrips) {
  std::string all;
  for (int b = 255; b >= 1; --b)
    all += static_cast<char>(b);
  for (int b = 1; b < 256; ++b)
    all += "\xF0\x9F" + std::string(1, static_cast<char>(b));
  EXPECT_EQ(all, Encode(Decode(all)));
}

TEST(Utf8Test, EncodingStopsAtTheBoundOrTheFirstNul) {
  EXPECT_EQ(0u, utf8::EncodedSize(u"\0abc", 4));
  EXPECT_EQ(2u, utf8::EncodedSize(u"ab\0c", 4));
  EXPECT_EQ(3u, utf8::EncodedSize(u"abcd", 3));
  char bytes[8];
  EXPECT_EQ(2u, utf8::Encode(u"ab\0c", 4, bytes, sizeof(bytes)));
  EXPECT_EQ("ab", std::string(bytes, 2));
  // A pair cut by the bound is a lone surrogate.
  EXPECT_EQ(3u, utf8::Encode(u"\U0001F600", 1, bytes, sizeof(bytes)));
}

TEST(Utf8Test, EncodingThatDoesNotFitSaysSo) {
  char bytes[3];
  EXPECT_EQ(utf8::kNoRoom, utf8::Encode(u"\U0001F600", 2, bytes, 3));
  EXPECT_EQ(utf8::kNoRoom, utf8::Encode(u"abcd", 4, bytes, 3));
  EXPECT_EQ(3u, utf8::Encode(u"abc", 3, bytes, 3));
}

}  // namespace

namespace {

// Runs are taken a block at a time where they can be, 16 units up to 128.
// Texts of every length up to 40, and around 64 and 128, with a unit of
// each kind at every place, must give the bytes of unit-by-unit encoding,
// whatever the room around them.
TEST(Utf8Test, BlocksMatchUnitByUnitEncoding) {
  const struct {
    std::u16string unit;
    std::string bytes;
  } kinds[] = {
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {Units({0xDCFF}), "\xFF"},
      {Units({0xD800}), "\xEF\xBF\xBD"},
      {u"\u07ff", "\xDF\xBF"},
  };
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 140; ++length)
    if (length <= 40 || (length >= 60 && length <= 70) || length >= 124)
      lengths.push_back(length);
  for (const auto& filler :
       {std::make_pair(std::u16string(u"a"), std::string("a")),
        std::make_pair(std::u16string(u"\u0416"), std::string("\xD0\x96"))}) {
    for (const auto& kind : kinds) {
      for (size_t length : lengths) {
        for (size_t at = 0; at <= length; ++at) {
          std::u16string text;
          std::string expected;
          for (size_t k = 0; k < length; ++k) {
            text += k == at ? kind.unit : filler.first;
            expected += k == at ? kind.bytes : filler.second;
          }
          ASSERT_EQ(expected, Encode(text)) << length << " " << at;
          ASSERT_EQ(expected.size(),
                    utf8::EncodedSize(text.data(), text.size()));
        }
      }
    }
  }
}

TEST(Utf8Test, EncodesToComparesTheWholeEncoding) {
  // 63 ASCII units put a surrogate pair across the encoder's first chunk.
  std::u16string across = std::u16string(63, u'a') + u"\U0001F600";
  const struct {
    std::u16string text;
    std::string bytes;
    bool equal;
  } cases[] = {
      {u"", "", true},
      {u"", "a", false},
      {u"abc", "abc", true},
      {u"abc", "ab", false},
      {u"abc", "abcd", false},
      {u"\u00e9", "\xC3\xA9", true},
      {Units({0xDCFF}), "\xFF", true},
      {across, std::string(63, 'a') + "\xF0\x9F\x98\x80", true},
      {std::u16string(200, u'\u0416'), Encode(std::u16string(200, u'\u0416')),
       true},
      {std::u16string(200, u'x'), std::string(199, 'x') + "y", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.equal, utf8::EncodesTo(c.text.data(), c.text.size(),
                                       c.bytes.data(), c.bytes.size()))
        << c.bytes.size();
}

}  // namespace
