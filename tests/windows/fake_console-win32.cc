#include "tests/windows/fake_console-win32.h"

#include <windows.h>

#include <memory>

#include "tests/windows/imports-win32.h"

namespace {

// The one fake console of the process, and the real functions.
HANDLE console;
FakeConsole::Count count_answer;
int writes;
uint32_t code_page;
std::vector<uint32_t> pages_set;
std::unique_ptr<ImportPatch> patches[4];

typedef BOOL(WINAPI* GetConsoleModeFunction)(HANDLE, LPDWORD);
typedef BOOL(WINAPI* WriteFileFunction)(HANDLE, LPCVOID, DWORD, LPDWORD,
                                        LPOVERLAPPED);

const int kMostWrites = 100;

// Characters of UTF-8 text: its bytes but the continuation bytes.
DWORD Characters(const void* bytes, DWORD count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  DWORD characters = 0;
  // For "aé", bytes 61 C3 A9: A9 is a continuation byte, so the count is 2.
  for (DWORD i = 0; i < count; ++i)
    characters += (p[i] & 0xC0) != 0x80;
  return characters;
}

BOOL WINAPI GetConsoleModeStandIn(HANDLE handle, LPDWORD mode) {
  // Any mode with success makes the pipe pass for a console.
  if (handle == console) {
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
  }
  return reinterpret_cast<GetConsoleModeFunction>(patches[0]->Original())(
      handle, mode);
}

BOOL WINAPI WriteFileStandIn(HANDLE handle, LPCVOID bytes, DWORD count,
                             LPDWORD written, LPOVERLAPPED overlapped) {
  WriteFileFunction real =
      reinterpret_cast<WriteFileFunction>(patches[1]->Original());
  if (handle != console)
    return real(handle, bytes, count, written, overlapped);
  // The count rises even for refused calls; each call past the 100th fails without writing.
  if (++writes > kMostWrites)
    return FALSE;
  // For kBytes the real count of the pipe write stands.
  if (!real(handle, bytes, count, written, overlapped))
    return FALSE;
  switch (count_answer) {
    case FakeConsole::Count::kBytes:
      break;
    case FakeConsole::Count::kCharacters:
      *written = Characters(bytes, count);
      break;
    case FakeConsole::Count::kZero:
      *written = 0;
      break;
    case FakeConsole::Count::kTwiceTheBytes:
      *written = 2 * count;
      break;
  }
  return TRUE;
}

UINT WINAPI GetConsoleOutputCPStandIn() { return code_page; }

BOOL WINAPI SetConsoleOutputCPStandIn(UINT page) {
  code_page = page;
  pages_set.push_back(page);
  return TRUE;
}

}  // namespace

FakeConsole::FakeConsole() {
  console = pipe_.WriteEnd();
  count_answer = Count::kBytes;
  writes = 0;
  // Every FakeConsole starts at code page 437 with no pages recorded.
  code_page = 437;
  pages_set.clear();
  patches[0].reset(new ImportPatch(
      "kernel32.dll", "GetConsoleMode",
      reinterpret_cast<void*>(GetConsoleModeStandIn)));
  patches[1].reset(new ImportPatch("kernel32.dll", "WriteFile",
                                   reinterpret_cast<void*>(WriteFileStandIn)));
  patches[2].reset(
      new ImportPatch("kernel32.dll", "GetConsoleOutputCP",
                      reinterpret_cast<void*>(GetConsoleOutputCPStandIn)));
  patches[3].reset(
      new ImportPatch("kernel32.dll", "SetConsoleOutputCP",
                      reinterpret_cast<void*>(SetConsoleOutputCPStandIn)));
  saved_output_ = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  platform::Start(0, nullptr);
}

FakeConsole::~FakeConsole() {
  SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
  platform::Start(0, nullptr);
  for (std::unique_ptr<ImportPatch>& patch : patches)
    patch.reset();
  // A stale handle no longer matches once the patches are gone.
  console = nullptr;
}

// The pipe's own marker goes past the stand-ins.
std::string FakeConsole::Drain() {
  // With no console handle, the marker write also stays out of Writes and its limit.
  console = nullptr;
  std::string bytes = pipe_.Drain();
  console = pipe_.WriteEnd();
  return bytes;
}

void FakeConsole::Answer(Count count) {
  count_answer = count;
  // The 100-write limit starts again.
  writes = 0;
}

int FakeConsole::Writes() const { return writes; }

void FakeConsole::SetCodePage(uint32_t page) {
  code_page = page;
  pages_set.clear();
}

// Returns a copy, unchanged by later sets.
std::vector<uint32_t> FakeConsole::CodePagesSet() const { return pages_set; }
