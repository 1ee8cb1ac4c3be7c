// Win32 backend: kernel32, shell32 and the C runtime, called as they are.
//
// A console control event (Ctrl+C, Ctrl+Break, the console closing) keeps
// any Lock from being entered again and waits until none is held, then
// lets the default handling end the process: what a lock guards, a whole
// line, is not cut while its stream takes it.  The wait is bounded (a pipe
// whose reader has stopped never takes the line, and FlushFileBuffers on
// it waits for the reader), and a second event ends the process at once,
// unless it comes within 100 ms of the first: then it is a copy of it.
// TerminateProcess cannot be waited for.
#include "platform/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#include <wchar.h>

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Win32 text is UTF-16 in wchar_t");
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Lock::storage),
              "CRITICAL_SECTION does not fit into Lock");
static_assert(alignof(CRITICAL_SECTION) <= alignof(Lock),
              "CRITICAL_SECTION needs a stricter alignment than Lock");

CRITICAL_SECTION* Native(Lock* lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}

wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

const wchar_t* Wide(const char16_t* text) {
  return reinterpret_cast<const wchar_t*>(text);
}

// The standard streams that are consoles, or null.
HANDLE console_output;
HANDLE console_error;

HANDLE ConsoleOrNull(HANDLE handle) {
  DWORD mode;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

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

// A Lock entered once a stop has begun would start a line that nobody
// waits for: the thread waits for the end of the process instead.
void WaitForTheEnd() {
  for (;;)
    ::Sleep(INFINITE);
}

void LeaveHeldCount() {
  if (InterlockedDecrement(&locks_held) == 0 && Stopping())
    SetEvent(all_locks_left);
}

// PIPE_NOWAIT pipes take what fits, possibly nothing: the rest waits for
// room, a millisecond at a time.
const DWORD kFullPipeWaitMs = 1;

}  // namespace

// The command line comes from GetCommandLineW; a broken pipe is a failed
// WriteFile already.
void Start(int, char**) {
  console_output = ConsoleOrNull(GetStdHandle(STD_OUTPUT_HANDLE));
  console_error = ConsoleOrNull(GetStdHandle(STD_ERROR_HANDLE));
  all_locks_left = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

Handle StdOutputHandle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

Handle StdErrorHandle() { return GetStdHandle(STD_ERROR_HANDLE); }

void Sleep(uint32_t ms) { ::Sleep(ms); }

uint32_t RunSeed() {
  LARGE_INTEGER counter;
  if (QueryPerformanceCounter(&counter))
    return static_cast<uint32_t>(counter.LowPart);
  return GetTickCount();
}

char16_t** CommandLineArgv(int32_t* count) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  *count = argc;
  return reinterpret_cast<char16_t**>(argv);
}

void FreeArgv(char16_t** argv) { LocalFree(argv); }

uint32_t ExecutablePath(char16_t* buffer, uint32_t capacity) {
  return GetModuleFileNameW(nullptr, Wide(buffer), capacity);
}

uint32_t EnvironmentVariable(const char16_t* name, char16_t* buffer,
                             uint32_t capacity) {
  return GetEnvironmentVariableW(Wide(name), Wide(buffer), capacity);
}

bool SameTextIgnoringCase(const char16_t* a, const char16_t* b) {
  return _wcsicmp(Wide(a), Wide(b)) == 0;
}

void CopyTextPadded(char16_t* dest, const char16_t* source, size_t count) {
  wcsncpy(Wide(dest), Wide(source), count);
}

int WideToMultiByte(uint32_t code_page, const char16_t* text, size_t, char* out,
                    int out_size) {
  return WideCharToMultiByte(code_page, 0, Wide(text), -1, out, out_size,
                             nullptr, nullptr);
}

// All bytes or failure: a write cut short to a pipe or a file is resumed.
// A console's count is not a byte count (the consoles of Windows 7 and 8.1
// report the characters shown at code page 65001; Windows 10 1709 twice
// the bytes after a write that a paused console held), so a successful
// write to a console has taken the whole line.
bool Write(Handle handle, const void* bytes, uint32_t count) {
  bool console = IsConsole(handle);
  const char* p = static_cast<const char*>(bytes);
  for (;;) {
    DWORD written = 0;
    if (!WriteFile(handle, p, count, &written, nullptr))
      return false;
    if (written >= count || console)
      return true;
    if (written == 0)
      ::Sleep(kFullPipeWaitMs);
    p += written;
    count -= written;
  }
}

void Flush(Handle handle) { FlushFileBuffers(handle); }

bool IsConsole(Handle handle) {
  return handle != nullptr &&
         (handle == console_output || handle == console_error);
}

uint32_t ConsoleOutputCodePage() { return GetConsoleOutputCP(); }

void SetConsoleOutputCodePage(uint32_t code_page) {
  SetConsoleOutputCP(code_page);
}

void InitializeLock(Lock* lock) { InitializeCriticalSection(Native(lock)); }

void EnterLock(Lock* lock) {
  InterlockedIncrement(&locks_held);
  if (Stopping()) {
    LeaveHeldCount();
    WaitForTheEnd();
  }
  EnterCriticalSection(Native(lock));
}

void LeaveLock(Lock* lock) {
  LeaveCriticalSection(Native(lock));
  LeaveHeldCount();
}

void DeleteLock(Lock* lock) { DeleteCriticalSection(Native(lock)); }

}  // namespace platform
