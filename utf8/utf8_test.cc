#include "utf8/utf8.h"

#include <gtest/gtest.h>

#include <codecvt>
#include <iterator>
#include <locale>
#include <string>
#include <vector>

#include "tests/unit/utf16.h"
#include "utf8/kernel.h"

namespace {

std::u16string Decode(const std::string& bytes) {
  std::u16string text(
      utf8::DecodeLossless(bytes.data(), bytes.size(), nullptr, 0), u'\0');
  utf8::DecodeLossless(bytes.data(), bytes.size(), &text[0], text.size());
  return text;
}

// Encodes `text` into `capacity` bytes that a guard of a known pattern
// follows; fails the test when the encoder wrote into the guard.  Returns
// what Encode returned, and the bytes in `written`.
size_t EncodeGuarded(const utf8::Kernel& kernel, const std::u16string& text,
                     size_t capacity, std::string* written) {
  const size_t kGuard = 64;
  const char kPattern = '\xA5';
  std::string buffer(capacity + kGuard, kPattern);
  size_t result = utf8::EncodeWith(kernel, text.data(), text.size(),
                                   &buffer[0], capacity);
  EXPECT_EQ(std::string(kGuard, kPattern), buffer.substr(capacity))
      << kernel.name << " wrote past its capacity of " << capacity;
  *written = buffer.substr(0, capacity);
  return result;
}

// The text encoded with `kernel` into exactly the bytes it needs, into
// more, and into one byte fewer, which must fail: the same bytes each
// time, and never a byte past the capacity.
std::string EncodeWith(const utf8::Kernel& kernel, const std::u16string& text) {
  size_t size = utf8::EncodedSizeWith(kernel, text.data(), text.size());
  std::string exact, roomy, short_by_one;
  EXPECT_EQ(size, EncodeGuarded(kernel, text, size, &exact));
  const size_t kSlack = 100;
  EXPECT_EQ(size, EncodeGuarded(kernel, text, size + kSlack, &roomy));
  EXPECT_EQ(exact, roomy.substr(0, size));
  if (size > 0) {
    EXPECT_EQ(utf8::kNoRoom,
              EncodeGuarded(kernel, text, size - 1, &short_by_one));
  }
  return exact;
}

std::string Encode(const std::u16string& text) {
  return EncodeWith(utf8::ChosenKernel(), text);
}

std::u16string Units(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

// Shows: argument bytes that are not UTF-8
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
      {"highest one-byte", "\x7F", u"\u007f"},
      {"lowest two-byte", "\xC2\x80", u"\u0080"},
      {"highest two-byte", "\xDF\xBF", u"\u07ff"},
      {"lowest three-byte", "\xE0\xA0\x80", u"\u0800"},
      {"below the surrogates", "\xED\x9F\xBF", u"\ud7ff"},
      {"above the surrogates", "\xEE\x80\x80", u"\ue000"},
      {"highest three-byte", "\xEF\xBF\xBF", u"\uffff"},
      {"lowest four-byte", "a\xF0\x90\x80\x80" "b", u"a\U00010000b"},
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
// Shows: argument bytes that are not UTF-8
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

// The bytes of `text` as the encoder's contract has them, one character at
// a time, written here apart from the encoder: a pair is one character, a
// lone U+DC80..U+DCFF is the byte it carries, any other lone surrogate is
// U+FFFD, and a NUL ends the text.
std::string ReferenceBytes(const std::u16string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes += static_cast<char>(c - 0xDC00);
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
}

// The range edges of UTF-8 and of the encoder's own cases, and fillers of
// each size: every edge goes at every place of texts of every length up
// to 40 units, and around 64 and 128, so that it falls inside whole
// blocks, at their ends and in the last units of a text, for each kernel.
const std::u16string kEdges[] = {
    u"\u007f",
    u"\u0080",
    u"\u07ff",
    u"\u0800",
    u"\u0fff",
    u"\u1000",
    u"\ud7ff",
    u"\ue000",
    u"\uffff",
    u"\U00010000",
    u"\U0010FFFF",
    u"\U0001F600",
    // Pairs whose high half's low byte is either side of 0xC0, where
    // adding 0x40 to it carries.
    u"\U0003FFFF",
    u"\U00040000",
    std::u16string(1, char16_t(0xD800)),
    std::u16string(1, char16_t(0xDBFF)),
    std::u16string(1, char16_t(0xDC00)),
    std::u16string(1, char16_t(0xDC7F)),
    std::u16string(1, char16_t(0xDC80)),
    std::u16string(1, char16_t(0xDCFF)),
    std::u16string(1, char16_t(0xDD00)),
    std::u16string(1, char16_t(0xDFFF)),
    std::u16string(1, char16_t(0)),
};
const std::u16string kFillers[] = {u"a", u"\u0416", u"\u65e5", u"\U0001F600"};

std::vector<size_t> Lengths() {
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 130; ++length)
    if (length <= 40 || (length >= 62 && length <= 66) || length >= 126)
      lengths.push_back(length);
  return lengths;
}

std::u16string TextWithEdgeAt(const std::u16string& filler,
                              const std::u16string& edge, size_t length,
                              size_t at) {
  std::u16string text;
  for (size_t k = 0; k < length; ++k)
    text += k == at ? edge : filler;
  return text;
}

// The scalar code against the reference, and both against the C++
// library's converter where it applies (well-formed text).
TEST(Utf8Test, ScalarEncodingMatchesTheReferenceAndTheLibrary) {
  std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> library;
  for (const std::u16string& filler : kFillers) {
    for (const std::u16string& edge : kEdges) {
      for (size_t length : {1, 2, 3, 17, 33}) {
        for (size_t at = 0; at < length; ++at) {
          std::u16string text = TextWithEdgeAt(filler, edge, length, at);
          std::string expected = ReferenceBytes(text);
          ASSERT_EQ(expected, EncodeWith(utf8::kScalarKernel, text))
              << length << " " << at << " " << static_cast<int>(edge[0]);
          if (text.find(u'\0') == std::u16string::npos &&
              IsWellFormedUtf16(text)) {
            ASSERT_EQ(library.to_bytes(text), expected);
          }
        }
      }
    }
  }
}

// Every kernel of the build, run where the processor has its
// instructions.
class KernelTest : public testing::TestWithParam<const utf8::Kernel*> {
 protected:
  void SetUp() override {
    if (!GetParam()->runs_here())
      GTEST_SKIP() << "this processor cannot run the " << GetParam()->name
                   << " kernel";
  }
};

std::vector<const utf8::Kernel*> AllKernels() {
  std::vector<const utf8::Kernel*> kernels;
  for (const utf8::Kernel* const* k = utf8::kKernels; *k != nullptr; ++k)
    kernels.push_back(*k);
  return kernels;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelTest, testing::ValuesIn(AllKernels()),
    [](const testing::TestParamInfo<const utf8::Kernel*>& info) {
      return info.param->name;
    });

TEST_P(KernelTest, EveryEdgeAtEveryPlaceGivesTheReferenceBytes) {
  const utf8::Kernel& kernel = *GetParam();
  for (const std::u16string& filler : kFillers) {
    for (const std::u16string& edge : kEdges) {
      for (size_t length : Lengths()) {
        for (size_t at = 0; at < length || at == 0; ++at) {
          std::u16string text = TextWithEdgeAt(filler, edge, length, at);
          std::string expected = ReferenceBytes(text);
          ASSERT_EQ(expected, EncodeWith(kernel, text))
              << "filler U+" << std::hex << static_cast<int>(filler[0])
              << " edge U+" << static_cast<int>(edge[0]) << std::dec
              << " length " << length << " at " << at;
          ASSERT_EQ(expected.size(),
                    utf8::EncodedSizeWith(kernel, text.data(), text.size()));
        }
      }
    }
  }
}

// Long texts of one kind, where blocks take everything, and of emoji
// between spaces (pairs at every place in a block), each cut at every
// length around the blocks' sizes.
TEST_P(KernelTest, LongRunsOfEachKind) {
  const utf8::Kernel& kernel = *GetParam();
  std::vector<std::u16string> fillers(std::begin(kFillers), std::end(kFillers));
  fillers.push_back(u"\U0001F600 ");
  for (const std::u16string& filler : fillers) {
    std::u16string run;
    for (int k = 0; k < 300; ++k)
      run += filler;
    for (size_t length = 0; length <= run.size(); length += 7) {
      std::u16string text = run.substr(0, length);
      ASSERT_EQ(ReferenceBytes(text), EncodeWith(kernel, text)) << length;
    }
  }
}

}  // namespace

namespace {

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
