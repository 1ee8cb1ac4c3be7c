// The operating system as randecho sees it.
//
// Every call keeps the contract of the Win32 operation it is named after,
// so the code above this layer reads the same on every system.  Each
// backend implements all of it, with its stop logic in a file of its own:
// platform-win32.cc and stop-win32.cc on Windows; platform-posix.cc and
// stop-posix.cc on POSIX.
#ifndef RANDECHO_PLATFORM_PLATFORM_H_
#define RANDECHO_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace platform {

#ifdef _WIN32
typedef void* Handle;  // HANDLE
#else
typedef int Handle;  // file descriptor
#endif

// Storage for the native lock (a CRITICAL_SECTION on Windows, one word on
// POSIX); each backend checks at compile time that its lock fits.
struct Lock {
  alignas(16) unsigned char storage[64];
};

// Process start: takes what the entry point was given and sets up the
// process so that a write to a pipe whose reader has gone, or beyond the
// file-size limit, fails instead of ending the process, and so that a
// request to terminate (SIGINT, SIGTERM, SIGHUP; Ctrl+C, Ctrl+Break, the
// console closing) that comes while a Lock is held ends the process only
// once no Lock is held.
void Start(int argc, char** argv);

// GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE).
Handle StdOutputHandle();
Handle StdErrorHandle();

// The code page of UTF-8 (CP_UTF8), the one that randecho writes in.
const uint32_t kUtf8CodePage = 65001;

// Sleep: pauses `ms` milliseconds; 0 gives up the rest of the time slice.
void Sleep(uint32_t ms);

// 32 bits that differ from run to run, to seed the random generator: the
// low half of QueryPerformanceCounter (GetTickCount when it cannot be
// read) on Windows; on Linux the kernel's random source (getrandom), the
// clock when that fails.
uint32_t RunSeed();

// CommandLineToArgvW(GetCommandLineW(), count): one block holding the
// entries and their NUL-terminated texts, or null.  FreeArgv releases it.
// The POSIX parse throws std::bad_alloc when memory runs out, its only way
// to fail.
char16_t** CommandLineArgv(int32_t* count);
void FreeArgv(char16_t** argv);

// GetModuleFileNameW(NULL, buffer, capacity): the path's length when it fits
// with its NUL; `capacity` when it was cut to fit; 0 on failure.
uint32_t ExecutablePath(char16_t* buffer, uint32_t capacity);

// GetEnvironmentVariableW: 0 when `name` is not set; the units the value
// needs with its NUL when it does not fit into `capacity`; otherwise the
// units stored without the NUL.
uint32_t EnvironmentVariable(const char16_t* name, char16_t* buffer,
                             uint32_t capacity);

// _wcsicmp == 0 in the startup locale: A-Z match a-z, every other unit
// matches only itself; ends at the first NUL of either text.
bool SameTextIgnoringCase(const char16_t* a, const char16_t* b);

// wcsncpy: copies up to `count` units, stopping at a NUL of `source`, and
// fills the rest of the `count` units of `dest` with NULs.
void CopyTextPadded(char16_t* dest, const char16_t* source, size_t count);

// WideCharToMultiByte(code_page, 0, text, -1, out, out_size, NULL, NULL):
// the bytes produced counting the NUL (with `out_size` 0: the bytes
// needed); 0 when the text cannot be converted or does not fit.  The text
// ends at its first NUL, after at most `length` units: the POSIX converter
// reads no further (and needs no scan for the NUL); Win32's finds the NUL.
int WideToMultiByte(uint32_t code_page, const char16_t* text, size_t length,
                    char* out, int out_size);

// WriteFile: true when the write reports success.
bool Write(Handle handle, const void* bytes, uint32_t count);

// FlushFileBuffers.
void Flush(Handle handle);

// True when `handle` is a standard stream that was a console at Start:
// only a console has an output code page to switch (GetConsoleMode
// succeeds on it).  Never true on POSIX, where no stream has one.
bool IsConsole(Handle handle);

// GetConsoleOutputCP, SetConsoleOutputCP.
uint32_t ConsoleOutputCodePage();
void SetConsoleOutputCodePage(uint32_t code_page);

// InitializeCriticalSection, EnterCriticalSection, LeaveCriticalSection,
// DeleteCriticalSection.
void InitializeLock(Lock* lock);
void EnterLock(Lock* lock);
void LeaveLock(Lock* lock);
void DeleteLock(Lock* lock);

}  // namespace platform

#endif  // RANDECHO_PLATFORM_PLATFORM_H_
