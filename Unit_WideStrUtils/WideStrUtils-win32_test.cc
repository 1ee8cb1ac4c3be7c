// The console's output code page around a line, on a console whose code
// page the test sets (Wine's consoles cannot show overlapping runs).
#include <gtest/gtest.h>

#include <vector>

#include "Unit_WideStrUtils/WideStrUtils.h"
#include "tests/windows/fake_console-win32.h"
#include "tests/unit/pipe.h"

namespace {

class ConsoleCodePageTest : public testing::Test {
 protected:
  void SetUp() override { WideStrUtilsInitialization(); }
  void TearDown() override { WideStrUtilsFinalization(); }

  FakeConsole console_;
};

// Switched to UTF-8 for the line and back to the page it was at.
TEST_F(ConsoleCodePageTest, SwitchedForTheLineAndBack) {
  console_.SetCodePage(437);
  EXPECT_TRUE(WriteLineW(console_.Handle(), u"\u00e9"));
  EXPECT_EQ("\xC3\xA9\r\n", console_.Drain());
  EXPECT_EQ((std::vector<uint32_t>{65001, 437}), console_.CodePagesSet());
}

// A console already at UTF-8 (set by the user, or by another run that is
// writing a line) is left alone: a run never sets back a page that
// another switched from, so overlapping runs leave the console as found.
// Shows: several runs writing to one Windows console at once
TEST_F(ConsoleCodePageTest, ConsoleAlreadyAtUtf8IsLeftAlone) {
  console_.SetCodePage(65001);
  EXPECT_TRUE(WriteLineW(console_.Handle(), u"\u00e9"));
  EXPECT_EQ("\xC3\xA9\r\n", console_.Drain());
  EXPECT_EQ(std::vector<uint32_t>{}, console_.CodePagesSet());
}

// A pipe has no code page: writing to one, with a console beside it at
// either page, makes no code-page call.
// Shows: several runs writing to one Windows console at once
TEST_F(ConsoleCodePageTest, WriteToAPipeLeavesTheCodePageAlone) {
  Pipe pipe;
  for (uint32_t found : {437u, 65001u}) {
    console_.SetCodePage(found);
    EXPECT_TRUE(WriteLineW(pipe.WriteEnd(), u"x"));
    EXPECT_EQ("x\r\n", pipe.Drain());
    EXPECT_EQ(std::vector<uint32_t>{}, console_.CodePagesSet()) << found;
  }
}

}  // namespace
