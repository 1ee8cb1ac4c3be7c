// Console control events on Windows: how one waits for the line in
// progress.
//
// A console control event (Ctrl+C, Ctrl+Break, the console closing) keeps
// any Lock from being entered again and waits until none is held, then
// lets the default handling end the process: what a lock guards, a whole
// line, is not cut while its stream takes it.  The wait is bounded (a pipe
// whose reader has stopped never takes the line, and FlushFileBuffers on
// it waits for the reader), and a second event ends the process at once,
// unless it comes within 100 ms of the first: then it is a copy of it.
// TerminateProcess cannot be waited for.
#include "platform/stop-win32.h"

#include <windows.h>

namespace platform {
namespace stop {
namespace {

// How long a console control event waits for the line in progress, and
// how soon after it another event is a copy of the same request (a wrapper
// that forwards a Ctrl+C which the console sent to randecho as well).
const DWORD kStopWaitMs = 500;
const DWORD kSameRequestMs = 100;

// The count of held Locks, and the time of the first control event
// (GetTickCount with its lowest bit set, so never 0), which stops new
// lines.  Both change only by interlocked operations (full barriers): a
// holder counts itself and then looks at the stop, the event sets the
// stop and then looks at the count, so one of the two always sees the
// other.
volatile LONG locks_held;
volatile LONG stop_tick;
HANDLE all_locks_left;  // signalled by the last Lock left once stopping

bool Stopping() { return InterlockedCompareExchange(&stop_tick, 0, 0) != 0; }

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
      event != CTRL_CLOSE_EVENT)
    return FALSE;
  DWORD now = GetTickCount() | 1;
  DWORD first = static_cast<DWORD>(
      InterlockedCompareExchange(&stop_tick, static_cast<LONG>(now), 0));
  if (first == 0)
    first = now;
  DWORD since_first = now - first;
  if (since_first >= kSameRequestMs)
    return FALSE;  // a second request: on at once
  if (InterlockedCompareExchange(&locks_held, 0, 0) != 0 &&
      all_locks_left != nullptr)
    WaitForSingleObject(all_locks_left, kStopWaitMs - since_first);
  return FALSE;  // on to the default handling, which ends the process
}

[[noreturn]] void WaitForTheEnd() {
  for (;;)
    ::Sleep(INFINITE);
}

}  // namespace

void DeferTerminationRequests() {
  all_locks_left = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void LockEntered() {
  InterlockedIncrement(&locks_held);
  if (Stopping()) {
    LockLeft();
    WaitForTheEnd();
  }
}

void LockLeft() {
  if (InterlockedDecrement(&locks_held) == 0 && Stopping())
    SetEvent(all_locks_left);
}

}  // namespace stop
}  // namespace platform
