/* console_runs.exe PROGRAM [ARGS...]: sets its console to code page 437,
 * starts four copies of PROGRAM at once on that same console (its command
 * line after this program's name, with CreateProcessW), samples the
 * console's output code page while they run and once all have ended,
 * and reports:
 *
 *   code page: 437          (before)
 *   while running: N of M samples at 437
 *   code page: P            (after)
 *
 * Its exit code is that of the first copy that failed, or 0. */
#include <stdio.h>
#include <windows.h>

#include "command_tail-win32.h"

enum { kCopies = 4, kFoundPage = 437 };

int main(void) {
  HANDLE processes[kCopies];
  int samples = 0, at_found = 0;
  SetConsoleOutputCP(kFoundPage);
  printf("code page: %u\r\n", GetConsoleOutputCP());
  fflush(stdout);
  STARTUPINFOW start;
  ZeroMemory(&start, sizeof(start));
  start.cb = sizeof(start);
  for (int i = 0; i < kCopies; ++i) {
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, CommandLineTail(), NULL, NULL, FALSE, 0,
                        NULL, NULL, &start, &child))
      return 126;
    CloseHandle(child.hThread);
    processes[i] = child.hProcess;
  }
  while (WaitForMultipleObjects(kCopies, processes, TRUE, 5) ==
         WAIT_TIMEOUT) {
    ++samples;
    at_found += GetConsoleOutputCP() == kFoundPage;
  }
  printf("\r\nwhile running: %d of %d samples at %d\r\n", at_found, samples,
         kFoundPage);
  printf("code page: %u\r\n", GetConsoleOutputCP());
  fflush(stdout);
  for (int i = 0; i < kCopies; ++i) {
    DWORD code = 0;
    GetExitCodeProcess(processes[i], &code);
    if (code != 0)
      return (int)code;
  }
  return 0;
}
