// The Win32 backend against answers that Windows gives and Wine does not.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/windows/fake_console-win32.h"

namespace {

// Text whose characters take one to four bytes, so that no count of
// characters is a count of bytes.
const char kLine[] = "a \xC3\xA9 \xD0\x96 \xE6\x97\xA5 \xF0\x9F\x98\x80\r\n";

// A successful write to a console has taken the whole line, whatever
// count the console reports: the line arrives once, in one write.
// Shows: a Windows console that reports a count other than the bytes it took
TEST(ConsoleWriteTest, SuccessTakesTheWholeLineWhateverTheCount) {
  const struct {
    const char* name;
    FakeConsole::Count count;
  } cases[] = {
      {"bytes", FakeConsole::Count::kBytes},
      {"characters", FakeConsole::Count::kCharacters},
      {"zero", FakeConsole::Count::kZero},
      {"twice the bytes", FakeConsole::Count::kTwiceTheBytes},
  };
  FakeConsole console;
  ASSERT_TRUE(platform::IsConsole(console.Handle()));
  for (const auto& c : cases) {
    console.Answer(c.count);
    EXPECT_TRUE(platform::Write(console.Handle(), kLine, sizeof(kLine) - 1))
        << c.name;
    EXPECT_EQ(1, console.Writes()) << c.name;
    EXPECT_EQ(kLine, console.Drain()) << c.name;
  }
}

}  // namespace
