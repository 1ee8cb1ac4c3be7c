// Win32 backend: kernel32, shell32 and the C runtime, called as they are.
//
// A console control event (Ctrl+C, Ctrl+Break, the console closing) that
// comes while a Lock is held waits for it to be left, for at most 0.5 s:
// stop-win32.cc.
#include "platform/platform.h"
#include "platform/stop-win32.h"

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

// PIPE_NOWAIT pipes take what fits, possibly nothing: the rest waits for
// room, a millisecond at a time.
const DWORD kFullPipeWaitMs = 1;

}  // namespace

// The command line comes from GetCommandLineW; a broken pipe is a failed
// WriteFile already.
void Start(int, char**) {
  console_output = ConsoleOrNull(GetStdHandle(STD_OUTPUT_HANDLE));
  console_error = ConsoleOrNull(GetStdHandle(STD_ERROR_HANDLE));
  stop::DeferTerminationRequests();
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
  stop::LockEntered();
  EnterCriticalSection(Native(lock));
}

void LeaveLock(Lock* lock) {
  LeaveCriticalSection(Native(lock));
  stop::LockLeft();
}

void DeleteLock(Lock* lock) { DeleteCriticalSection(Native(lock)); }

}  // namespace platform
