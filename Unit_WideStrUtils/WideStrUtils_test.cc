/*
 * Tests of the wide-text utilities, mostly writing into a pipe so that the exact bytes of each
 * call can be drained and compared. Each fixture initializes the unit before a test and finalizes
 * it after, matching the unit's paired counter. Arming failing_new before a call drives that
 * call's out-of-memory branch, and test_env sets the variables that GetEnvW reads back.
 */
#include "Unit_WideStrUtils/WideStrUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/environment.h"
#include "tests/unit/failing_operator_new.h"
#include "tests/unit/pipe.h"

namespace {

const uint32_t kUtf8 = platform::kUtf8CodePage;
// The unit's message with its own LF but without the CR LF kept behind it: 41 bytes, so a line
// that fails comes out as 43.
const std::string kMemFail = "WriteFileW: Memory allocation failed !!!\n";

#ifdef _WIN32
// U+DCFF is a lone surrogate like any other.
const char kEscapedByteLine[] = "\xEF\xBF\xBD\r\n";
// Windows looks up environment names without regard to case, so the lower-case lookup below finds
// the variable there and misses it elsewhere.
const bool kNamesIgnoreCase = true;
#else
// U+DCFF carries the byte FF that was not UTF-8.
const char kEscapedByteLine[] = "\xFF\r\n";
const bool kNamesIgnoreCase = false;
#endif

// On Windows this needs a drive letter, a colon, a backslash and at least one more unit (size
// above 3); elsewhere it needs a leading slash.
bool IsAbsolutePath(const WideString& path) {
#ifdef _WIN32
  return path.size() > 3 && path[1] == u':' && path[2] == u'\\';
#else
  return !path.empty() && path[0] == u'/';
#endif
}

class WideStrUtilsTest : public testing::Test {
 protected:
  void SetUp() override { WideStrUtilsInitialization(); }
  void TearDown() override { WideStrUtilsFinalization(); }

  Pipe pipe_;
};

struct LineCase {
  const char* name;
  WideString text;
  std::string bytes;
};

TEST_F(WideStrUtilsTest, WriteLineWritesUtf8AndCrLf) {
  // The expected bytes stop at an embedded NUL, and each lone surrogate comes out as U+FFFD (EF BF
  // BD).
  const LineCase cases[] = {
      {"ascii", u"abc", "abc\r\n"},
      {"empty", u"", "\r\n"},
      {"two-byte", u"\u00e9", "\xC3\xA9\r\n"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80\r\n"},
      {"NUL inside", WideString(u"ab\0cd", 5), "ab\r\n"},
      {"lone high surrogate", WideString(1, char16_t(0xD83D)),
       "\xEF\xBF\xBD\r\n"},
      {"lone low surrogate", WideString(u"x") + char16_t(0xDE00),
       "x\xEF\xBF\xBD\r\n"},
      {"escaped byte", WideString(1, char16_t(0xDCFF)), kEscapedByteLine},
  };
  for (const LineCase& c : cases) {
    EXPECT_TRUE(WriteLineW(pipe_.WriteEnd(), c.text)) << c.name;
    EXPECT_EQ(c.bytes, pipe_.Drain()) << c.name;
  }
}

TEST_F(WideStrUtilsTest, WriteTextWithoutLineEndWritesTextOnly) {
  EXPECT_TRUE(WriteTextW(pipe_.WriteEnd(), u"abc", false));
  EXPECT_EQ("abc", pipe_.Drain());
}

// A write that fails still releases UtilsLock, which is why the following write on the pipe
// succeeds.
TEST_F(WideStrUtilsTest, WriteToClosedHandleFailsQuietly) {
  EXPECT_FALSE(WriteLineW(Pipe::NoStream(), u"abc"));
  EXPECT_TRUE(WriteLineW(pipe_.WriteEnd(), u"next"));
  EXPECT_EQ("next\r\n", pipe_.Drain());
}

TEST_F(WideStrUtilsTest, UnknownCodePageWritesNothing) {
  // Conversion to code page 12345 yields no bytes, and with line_end false nothing is written
  // either.
  EXPECT_FALSE(WriteFileW(pipe_.WriteEnd(), u"abc", 3, 12345, false));
  EXPECT_EQ("", pipe_.Drain());
}

// Shows: no memory for the text of one line
TEST_F(WideStrUtilsTest, ConversionBufferFailureWritesMemFailMessage) {
  platform::SetConsoleOutputCodePage(437);
  uint32_t code_page = platform::ConsoleOutputCodePage();  // 0: no console
  WideString text = u"abc";
  // The allocation that fails is the conversion buffer, so WriteFileW writes the message and CR LF
  // in a single write and returns false.
  failing_new::FailNext(1);
  EXPECT_FALSE(WriteLineW(pipe_.WriteEnd(), text));
  std::string bytes = pipe_.Drain();
  EXPECT_EQ(43u, bytes.size());
  EXPECT_EQ(kMemFail + "\r\n", bytes);
  // The handle is a pipe, so WriteTextW switches no code page and the page read before the write
  // is unchanged.
  EXPECT_EQ(code_page, platform::ConsoleOutputCodePage());

  // The lock was left: a second call would hang otherwise.
  EXPECT_TRUE(WriteLineW(pipe_.WriteEnd(), text));
  EXPECT_EQ("abc\r\n", pipe_.Drain());
}

// Shows: no memory for the executable path
TEST_F(WideStrUtilsTest, PathBufferFailureGivesEmptyPath) {
  // The first path buffer cannot be allocated, so the catch clears the result; the next call
  // allocates normally.
  failing_new::FailNext(1);
  EXPECT_EQ(u"", ModuleFileNameW());
  EXPECT_NE(u"", ModuleFileNameW());
}

TEST_F(WideStrUtilsTest, IndexZeroIsTheAbsoluteExecutablePath) {
  WideString path = ParamStrW(0);
  EXPECT_TRUE(IsAbsolutePath(path));
  EXPECT_EQ(path, ModuleFileNameW());
}

TEST_F(WideStrUtilsTest, ParamStrOutsideTheTableIsEmpty) {
  int32_t count = ParamCountW();
  ASSERT_GE(count, 1);
  // count is one past the last index, and count + 100 and -1 are further outside the table.
  EXPECT_EQ(u"", ParamStrW(count));
  EXPECT_EQ(u"", ParamStrW(count + 100));
  EXPECT_EQ(u"", ParamStrW(-1));
}

TEST(SetWideFromBufferTest, SetsLengthAndPadsAfterNul) {
  // With length 4 the units after the NUL come out as NUL, not as the "c" of the source.
  const char16_t source[] = u"ab\0cd";
  struct {
    int32_t length;
    WideString expected;
  } cases[] = {
      {0, u""},
      {-1, u""},
      {2, u"ab"},
      {4, WideString(u"ab\0\0", 4)},
  };
  for (const auto& c : cases) {
    WideString dest = u"old";
    EXPECT_TRUE(SetWideFromBuffer(dest, source, c.length)) << c.length;
    EXPECT_EQ(c.expected, dest) << c.length;
  }
}

TEST(SetWideFromBufferTest, FailureKeepsFormerValue) {
  // The long value sits on the heap; the temporary string fails before the swap, so dest keeps it.
  WideString dest = u"former text, longer than any short-string buffer";
  failing_new::FailNext(1);
  EXPECT_FALSE(
      SetWideFromBuffer(dest, u"new text, also long enough for the heap", 30));
  EXPECT_EQ(u"former text, longer than any short-string buffer", dest);
}

// The counter pairs the calls: the state lives until the finalization
// that balances the first initialization.
TEST(WideStrUtilsLifetimeTest, TwoInitializationsTwoFinalizations) {
  Pipe pipe;
  WideStrUtilsInitialization();
  WideStrUtilsInitialization();
  // InitCount goes 0, -1, -2 over the two initializations, then back to -1 here, which is not 0,
  // so the state stays set up.
  WideStrUtilsFinalization();

  EXPECT_GE(ParamCountW(), 1);
  EXPECT_TRUE(WriteLineW(pipe.WriteEnd(), u"still set up"));
  EXPECT_EQ("still set up\r\n", pipe.Drain());
  failing_new::FailNext(1);
  WriteFileW(pipe.WriteEnd(), u"x", 1, kUtf8, false);
  EXPECT_EQ(kMemFail, pipe.Drain());

  // The counter reaches 0 here, and finalization empties MemFailMessage.
  WideStrUtilsFinalization();
  // Released: the message is gone (WriteFileW takes no lock).
  failing_new::FailNext(1);
  // With an empty message and line_end false, the failed allocation writes nothing.
  EXPECT_FALSE(WriteFileW(pipe.WriteEnd(), u"x", 1, kUtf8, false));
  EXPECT_EQ("", pipe.Drain());
}

class GetEnvTest : public testing::Test {
 protected:
  // Unsetting the variable keeps one test's value from reaching the next.
  void TearDown() override { test_env::Unset("RANDECHO_TEST_VAR"); }
};

TEST_F(GetEnvTest, UnsetGivesDefault) {
  test_env::Unset("RANDECHO_TEST_VAR");
  EXPECT_EQ(u"?", GetEnvW(u"RANDECHO_TEST_VAR", u"?"));
  EXPECT_EQ(u"", GetEnvW(u"RANDECHO_TEST_VAR", u""));
}

TEST_F(GetEnvTest, ValuesComeBackUnitForUnit) {
  const struct {
    std::string bytes;
    WideString text;
  } cases[] = {
      {"", u""},
      {"?", u"?"},
      {"12 ms", u"12 ms"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", u"\u041f\u0440\u0438"},
      {"\xE6\xBC\xA2\xE5\xAD\x97", u"\u6f22\u5b57"},
      {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
#ifndef _WIN32
      {"\xFF", WideString(1, char16_t(0xDCFF))},
#endif
      {std::string(5000, 'v'), WideString(5000, u'v')},
  };
  // The buffer is sized by the first query, so a 5000-unit value comes back whole.
  for (const auto& c : cases) {
    test_env::Set("RANDECHO_TEST_VAR", c.bytes.c_str());
    EXPECT_EQ(c.text, GetEnvW(u"RANDECHO_TEST_VAR", u"default"))
        << c.bytes.substr(0, 20);
  }
}

TEST_F(GetEnvTest, NameMatchesTheWholeEntryNameExactly) {
  test_env::Set("RANDECHO_TEST_VAR", "v");
  test_env::Set("RANDECHO_T\xC3\xA9ST", "accented");
  test_env::Set("RANDECHO_TEST_VAR_LONGER", "longer");
  const struct {
    WideString name;
    WideString value;
  } cases[] = {
      {u"RANDECHO_TEST_VAR", u"v"},
      {u"RANDECHO_T\u00e9ST", u"accented"},
      {u"RANDECHO_TEST_VA", u"unset"},     // a prefix of a name
      {u"RANDECHO_TEST_VAR=v", u"unset"},  // '=' belongs to no name
      {u"randecho_test_var", kNamesIgnoreCase ? u"v" : u"unset"},
      {u"", u"unset"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.value, GetEnvW(c.name, u"unset"));
  test_env::Unset("RANDECHO_T\xC3\xA9ST");
  test_env::Unset("RANDECHO_TEST_VAR_LONGER");
}

// Shows: no memory for a setting's value
TEST_F(GetEnvTest, BufferFailureGivesEmptyText) {
  test_env::Set("RANDECHO_TEST_VAR", "10");
  WideString name = u"RANDECHO_TEST_VAR";
  // A failed value buffer gives the empty text, not the default "?".
  failing_new::FailNext(1);
  EXPECT_EQ(u"", GetEnvW(name, u"?"));
}

TEST(SameTextTest, IgnoresCaseOfAsciiLettersOnly) {
  const struct {
    WideString a, b;
    bool same;
  } cases[] = {
      {u"", u"", true},
      {u"", u"?", false},
      {u"?", u"?", true},
      {u"TEST_LOOPS", u"test_loops", true},
      {u"Test_Loops", u"tEST_lOOPS", true},
      {u"\u00e4", u"\u00c4", false},
      {u"@", u"`", false},  // just below A and just above Z in case
      {u"[", u"{", false},
      {WideString(u"ab\0x", 4), WideString(u"AB\0y", 4), true},
      {u"ab", u"abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same, SameTextW(c.a, c.b));
    // Both orders are checked, so the comparison must not depend on which text is longer.
    EXPECT_EQ(c.same, SameTextW(c.b, c.a));
  }
}

}  // namespace
