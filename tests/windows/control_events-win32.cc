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
std::vector<DWORD> handler_waits;  // the time-out of each, in ms
std::vector<DWORD> handler_wait_ends;  // how each ended, or kWaiting
const DWORD kWaiting = ~DWORD{0};
bool writer_waits_for_the_end;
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

// Each wait of a handler: its time-out, and whether the last Lock left
// woke it or it timed out.
std::string ListedWaits() {
  if (handler_waits.empty())
    return " none";
  std::string list;
  for (size_t i = 0; i < handler_waits.size(); ++i)
    list += " " + std::to_string(handler_waits[i]) +
            (handler_wait_ends[i] == WAIT_OBJECT_0 ? " woken" : " timed out");
  return list;
}

bool AllHandlerWaitsEnded() {
  for (DWORD end : handler_wait_ends)
    if (end == kWaiting)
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
  handler_waits.push_back(ms);
  handler_wait_ends.push_back(kWaiting);
  LeaveChanged();
  DWORD end = real(object, ms);
  EnterCriticalSection(&lock);
  handler_wait_ends[wait] = end;
  LeaveChanged();
  return end;
}

// Only a writer refused a line sleeps for ever.
void WINAPI SleepStandIn(DWORD ms) {
  if (ms == INFINITE) {
    EnterCriticalSection(&lock);
    writer_waits_for_the_end = true;
    LeaveChanged();
  }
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
// it does, every wait of a handler is given until it ends, and the writer
// until it either waits for the end or starts another line, unless it is
// in a line.
[[noreturn]] void DefaultHandling() {
  if (InterlockedExchange(&ending, 1) != 0)
    RealSleep(INFINITE);  // another handler's default handling ends it
  EnterCriticalSection(&lock);
  WaitUntil(AllHandlerWaitsEnded, "end of a handler's wait");
  int started = lines_started;
  if (lines_started == lines_finished)
    WaitUntil([started] {
      return writer_waits_for_the_end || lines_started > started;
    }, "end of the writer's line");
  fprintf(stderr, "lines started %d, finished %d; handlers waited%s; %s\n",
          lines_started, lines_finished,
          ListedWaits().c_str(),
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
