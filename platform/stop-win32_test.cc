// Console control events against the line being written: each of Ctrl+C,
// Ctrl+Break and the console closing, sent as Windows sends it, while a
// line is held in its write.  A stop cannot be undone, so each scenario
// runs in a child process (a death test), whose stderr carries the
// report of tests/windows/control_events-win32.h.
#include <windows.h>

#include <gtest/gtest.h>

#include "Unit_WideStrUtils/WideStrUtils.h"
#include "tests/unit/pipe.h"
#include "tests/windows/control_events-win32.h"

namespace {

// The exit status of the default handling of a control event.
const int kControlCExit = static_cast<int>(STATUS_CONTROL_C_EXIT);

DWORD WINAPI WriteLines(void* stream) {
  for (;;)
    WriteLineW(stream, u"a line");
}

// A pause of 1 s after each line.
DWORD WINAPI WriteLinesWithPauses(void* stream) {
  for (;;) {
    WriteLineW(stream, u"a line");
    platform::Sleep(1000);
  }
}

// A writer in its first line, held in the line's write.
class Scenario {
 public:
  explicit Scenario(LPTHREAD_START_ROUTINE writer = WriteLines)
      : events_(pipe_.WriteEnd()) {
    WideStrUtilsInitialization();
    CloseHandle(
        CreateThread(nullptr, 0, writer, pipe_.WriteEnd(), 0, nullptr));
    events_.WaitForLinesStarted(1);
  }
  ControlEvents& Events() { return events_; }

 private:
  Pipe pipe_;
  ControlEvents events_;
};

class StopWin32Test : public testing::TestWithParam<DWORD> {};

// Shows: Ctrl+C, Ctrl+Break, the console closing (Windows)
// Shows: `0xC000013A` (Windows)
TEST_P(StopWin32Test, LineInProgressIsFinishedAndNoOtherStarts) {
  EXPECT_EXIT(
      {
        Scenario scenario;
        scenario.Events().Send(GetParam(), 1001);
        scenario.Events().WaitForHandlerWaits(1);
        scenario.Events().Release();
        scenario.Events().WaitForTheEnd();
      },
      testing::ExitedWithCode(kControlCExit),
      "lines started 1, finished 1; handlers waited 500 woken; "
      "writer waits for the end");
}

// An event in a pause, while no line is being written, waits for nothing;
// the writer's next line waits for the end.
// Shows: Ctrl+C, Ctrl+Break, the console closing (Windows)
TEST_P(StopWin32Test, EventInAPauseWaitsForNothing) {
  EXPECT_EXIT(
      {
        Scenario scenario(WriteLinesWithPauses);
        scenario.Events().Release();
        scenario.Events().WaitForPausesStarted(1);
        scenario.Events().Send(GetParam(), 1001);
        scenario.Events().WaitForTheEnd();
      },
      testing::ExitedWithCode(kControlCExit),
      "lines started 1, finished 1; handlers waited none; "
      "writer waits for the end");
}

// A wrapper that forwards a Ctrl+C which the console sent to randecho as
// well: the copy, 80 ms after, waits with the first for what is left of
// its 0.5 s.
// Shows: Ctrl+C, Ctrl+Break, the console closing (Windows)
TEST_P(StopWin32Test, CopyWithin100MsWaitsWithTheFirst) {
  EXPECT_EXIT(
      {
        Scenario scenario;
        scenario.Events().Send(GetParam(), 1001);
        scenario.Events().WaitForHandlerWaits(1);
        scenario.Events().Send(GetParam(), 1081);
        scenario.Events().WaitForHandlerWaits(2);
        scenario.Events().Release();
        scenario.Events().WaitForTheEnd();
      },
      testing::ExitedWithCode(kControlCExit),
      "lines started 1, finished 1; handlers waited 500 woken, 420 woken; "
      "writer waits for the end");
}

// A second request, 150 ms after the first, ends the process at once.
// Shows: Ctrl+C, Ctrl+Break, the console closing (Windows)
TEST_P(StopWin32Test, LaterEventEndsAtOnce) {
  EXPECT_EXIT(
      {
        Scenario scenario;
        scenario.Events().Send(GetParam(), 1001);
        scenario.Events().WaitForHandlerWaits(1);
        scenario.Events().Send(GetParam(), 1151);
        scenario.Events().WaitForTheEnd();
      },
      testing::ExitedWithCode(kControlCExit),
      "lines started 1, finished 0; handlers waited 500 timed out; "
      "writer is in a line");
}

// A line that its stream never takes holds the stop up for 0.5 s, then
// is cut.
// Shows: Ctrl+C, Ctrl+Break, the console closing (Windows)
TEST_P(StopWin32Test, StalledLineHoldsTheStopUpForHalfASecond) {
  EXPECT_EXIT(
      {
        Scenario scenario;
        scenario.Events().Send(GetParam(), 1001);
        scenario.Events().WaitForTheEnd();
      },
      testing::ExitedWithCode(kControlCExit),
      "lines started 1, finished 0; handlers waited 500 timed out; "
      "writer is in a line");
}

INSTANTIATE_TEST_SUITE_P(Events, StopWin32Test,
                         testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT,
                                         CTRL_CLOSE_EVENT),
                         [](const testing::TestParamInfo<DWORD>& info) {
                           return info.param == CTRL_C_EVENT ? "CtrlC"
                                  : info.param == CTRL_BREAK_EVENT
                                      ? "CtrlBreak"
                                      : "Close";
                         });

}  // namespace
