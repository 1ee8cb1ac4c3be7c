// Console control events (Ctrl+C, Ctrl+Break, the console closing) as
// Windows delivers them: each on a new thread that calls the handler the
// program registered, and, when the handler returns FALSE, the default
// handling, which ends the process with STATUS_CONTROL_C_EXIT.  Wine
// delivers only Ctrl+C to a process without a console, and runs one
// handler at a time, so the events are sent here by the test itself.
//
// The import table of the test program is pointed at stand-ins:
// SetConsoleCtrlHandler keeps the handler; GetTickCount reads a clock that
// the test sets; WriteFile to the stream holds each line until the test
// lets it go; WaitForSingleObject and Sleep tell what the handlers and the
// writer wait for (a pause, the end), and how each wait of a handler
// ended.  Every other call goes on to Windows.
//
// The default handling first prints a report on stderr, for the test that
// runs the scenario in a child process (a death test) to read:
//
//   lines started 1, finished 1; handlers waited 500 woken, 480 woken; writer waits for the end
//
// "handlers waited" lists each wait of a handler, its time-out in ms and
// how it ended ("woken" by the last Lock left, or "timed out"), or "none";
// the writer "waits for the end" (a line refused after the
// stop), "started another line", or "is in a line".
#ifndef RANDECHO_TESTS_WINDOWS_CONTROL_EVENTS_WIN32_H_
#define RANDECHO_TESTS_WINDOWS_CONTROL_EVENTS_WIN32_H_

#include <cstdint>

#include "platform/platform.h"

class ControlEvents {
 public:
  // Stands in from here on, holds every write to `stream`, and runs
  // platform::Start again so that the handler is registered with the
  // stand-in.  For a child process: nothing is undone.
  explicit ControlEvents(platform::Handle stream);
  ControlEvents(const ControlEvents&) = delete;
  ControlEvents& operator=(const ControlEvents&) = delete;

  // Sends `event` (CTRL_C_EVENT, ...) with the clock at `ms`.
  void Send(uint32_t event, uint32_t ms);

  // Wait until `count` writes to the stream have started, or the writer
  // has begun `count` pauses, or handlers have begun `count` waits in all.
  void WaitForLinesStarted(int count);
  void WaitForPausesStarted(int count);
  void WaitForHandlerWaits(int count);

  // Lets the held write go on, and every later one.
  void Release();

  // Waits for the end of the process, which the default handling brings.
  [[noreturn]] void WaitForTheEnd();
};

#endif  // RANDECHO_TESTS_WINDOWS_CONTROL_EVENTS_WIN32_H_
