// Linked into a test copy of randecho: CommandLineToArgvW fails from the
// first call on, as it does when memory runs out.
#include <windows.h>

#include "tests/windows/imports-win32.h"

namespace {

LPWSTR* WINAPI FailingCommandLineToArgvW(LPCWSTR, int* count) {
  *count = 0;
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

const ImportPatch failing_parse(
    "shell32.dll", "CommandLineToArgvW",
    reinterpret_cast<void*>(FailingCommandLineToArgvW));

}  // namespace
