#include "tests/windows/control_events-win32.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/windows/imports-win32.h"

namespace {

// How long a step of a scenario may take before the scenario has failed.
const DWORD kStepMs = 30000;

enum { kSetHandler, kTickCount, kWaitFor, kSleep, kWriteFile, kPatches };
ImportPatch* patches[kPatches];

typedef BOOL(WINAPI* WriteFileFunction)(HANDLE, LPCVOID, DWORD, LPDWORD,
                                        LPOVERLAPPED);
typedef DWORD(WINAPI* WaitFunction)(HANDLE, DWORD);
typedef void(WINAPI* SleepFunction)(DWORD);

// What the scenario has come to, under `lock`; `changed` wakes whoever
// waits for it.
CRITICAL_SECTION lock;
CONDITION_VARIABLE changed;
HANDLE stream;
PHANDLER_ROUTINE handler;
volatile LONG clock_ms;
bool released;
int lines_started;
int lines_finished;
// Each wait of a handler: its time-out in ms, and how it ended.
struct HandlerWait {
  DWORD ms;
  const char* ended;  // null while it lasts
};
std::vector<HandlerWait> handler_waits;
bool writer_waits_for_the_end;
int pauses_started;  // the writer's Sleep calls of a finite time
volatile LONG ending;
thread_local bool in_handler;

void RealSleep(DWORD ms) {
  reinterpret_cast<SleepFunction>(patches[kSleep]->Original())(ms);
}

// Leaves `lock` after a change, waking whoever waits for one.
void LeaveChanged() {
  WakeAllConditionVariable(&changed);
  LeaveCriticalSection(&lock);
}

// Waits, under `lock`, until `done` holds; ends the scenario when it does
// not within kStepMs.
template <typename Condition>
void WaitUntil(Condition done, const char* what) {
  while (!done()) {
    if (!SleepConditionVariableCS(&changed, &lock, kStepMs) && !done()) {
      fprintf(stderr, "scenario: no %s within %lu ms\n", what,
              static_cast<unsigned long>(kStepMs));
      fflush(stderr);
      ExitProcess(1);
    }
  }
}

std::string Listed(const std::vector<HandlerWait>& waits) {
  if (waits.empty())
    return " none";
  std::string list;
  for (const HandlerWait& wait : waits)
    list += (list.empty() ? " " : ", ") + std::to_string(wait.ms) + " " +
            wait.ended;
  return list;
}

bool HandlerWaitsEnded() {
  for (const HandlerWait& wait : handler_waits)
    if (wait.ended == nullptr)
      return false;
  return true;
}

BOOL WINAPI SetConsoleCtrlHandlerStandIn(PHANDLER_ROUTINE routine, BOOL add) {
  if (add)
    handler = routine;
  return TRUE;
}

DWORD WINAPI GetTickCountStandIn() {
  return static_cast<DWORD>(InterlockedCompareExchange(&clock_ms, 0, 0));
}

DWORD WINAPI WaitForSingleObjectStandIn(HANDLE object, DWORD ms) {
  WaitFunction real =
      reinterpret_cast<WaitFunction>(patches[kWaitFor]->Original());
  if (!in_handler)
    return real(object, ms);
  EnterCriticalSection(&lock);
  size_t wait = handler_waits.size();
  handler_waits.push_back({ms, nullptr});
  LeaveChanged();
  DWORD result = real(object, ms);
  EnterCriticalSection(&lock);
  handler_waits[wait].ended = result == WAIT_OBJECT_0  ? "woken"
                              : result == WAIT_TIMEOUT ? "timed out"
                                                       : "failed";
  LeaveChanged();
  return result;
}

// Only a writer refused a line sleeps for ever; the writer's pauses are
// counted.
void WINAPI SleepStandIn(DWORD ms) {
  EnterCriticalSection(&lock);
  if (ms == INFINITE)
    writer_waits_for_the_end = true;
  else
    ++pauses_started;
  LeaveChanged();
  RealSleep(ms);
}

BOOL WINAPI WriteFileStandIn(HANDLE handle, LPCVOID bytes, DWORD count,
                             LPDWORD written, LPOVERLAPPED overlapped) {
  WriteFileFunction real =
      reinterpret_cast<WriteFileFunction>(patches[kWriteFile]->Original());
  if (handle != stream)
    return real(handle, bytes, count, written, overlapped);
  EnterCriticalSection(&lock);
  ++lines_started;
  WakeAllConditionVariable(&changed);
  while (!released)
    SleepConditionVariableCS(&changed, &lock, INFINITE);
  LeaveCriticalSection(&lock);
  BOOL done = real(handle, bytes, count, written, overlapped);
  EnterCriticalSection(&lock);
  ++lines_finished;
  LeaveChanged();
  return done;
}

// Windows' default handling of a control event: the process ends.  Before
// it does, every wait of a handler is given its end, and the writer until
// it either waits for the end or starts another line, unless it is in a
// line.
[[noreturn]] void DefaultHandling() {
  if (InterlockedExchange(&ending, 1) != 0)
    RealSleep(INFINITE);  // another handler's default handling ends it
  EnterCriticalSection(&lock);
  WaitUntil(HandlerWaitsEnded, "end of the handlers' waits");
  int started = lines_started;
  if (lines_started == lines_finished)
    WaitUntil([started] {
      return writer_waits_for_the_end || lines_started > started;
    }, "end of the writer's line");
  fprintf(stderr, "lines started %d, finished %d; handlers waited%s; %s\n",
          lines_started, lines_finished,
          Listed(handler_waits).c_str(),
          writer_waits_for_the_end   ? "writer waits for the end"
          : lines_started > started ? "writer started another line"
                                     : "writer is in a line");
  fflush(stderr);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

DWORD WINAPI Deliver(void* event) {
  in_handler = true;
  if (!handler(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event))))
    DefaultHandling();
  return 0;
}

}  // namespace

ControlEvents::ControlEvents(platform::Handle stream_handle) {
  InitializeCriticalSection(&lock);
  InitializeConditionVariable(&changed);
  stream = stream_handle;
  patches[kSetHandler] = new ImportPatch(
      "kernel32.dll", "SetConsoleCtrlHandler",
      reinterpret_cast<void*>(SetConsoleCtrlHandlerStandIn));
  patches[kTickCount] =
      new ImportPatch("kernel32.dll", "GetTickCount",
                      reinterpret_cast<void*>(GetTickCountStandIn));
  patches[kWaitFor] =
      new ImportPatch("kernel32.dll", "WaitForSingleObject",
                      reinterpret_cast<void*>(WaitForSingleObjectStandIn));
  patches[kSleep] = new ImportPatch("kernel32.dll", "Sleep",
                                    reinterpret_cast<void*>(SleepStandIn));
  patches[kWriteFile] = new ImportPatch(
      "kernel32.dll", "WriteFile", reinterpret_cast<void*>(WriteFileStandIn));
  platform::Start(0, nullptr);
}

void ControlEvents::Send(uint32_t event, uint32_t ms) {
  InterlockedExchange(&clock_ms, static_cast<LONG>(ms));
  CloseHandle(CreateThread(nullptr, 0, Deliver,
                           reinterpret_cast<void*>(uintptr_t{event}), 0,
                           nullptr));
}

void ControlEvents::WaitForLinesStarted(int count) {
  EnterCriticalSection(&lock);
  WaitUntil([count] { return lines_started >= count; }, "line started");
  LeaveCriticalSection(&lock);
}

void ControlEvents::WaitForPausesStarted(int count) {
  EnterCriticalSection(&lock);
  WaitUntil([count] { return pauses_started >= count; }, "pause started");
  LeaveCriticalSection(&lock);
}

void ControlEvents::WaitForHandlerWaits(int count) {
  EnterCriticalSection(&lock);
  WaitUntil([count] { return handler_waits.size() >= size_t(count); },
            "wait of a handler");
  LeaveCriticalSection(&lock);
}

void ControlEvents::Release() {
  EnterCriticalSection(&lock);
  released = true;
  LeaveChanged();
}

void ControlEvents::WaitForTheEnd() {
  for (;;)
    RealSleep(INFINITE);
}
