/* pipe_harness.exe PROGRAM [ARGS...]: runs PROGRAM as a Windows process
 * runner does, with real Windows pipes, and relays what it writes.
 *
 * Under Wine, a program started from Linux gets the Linux pipes it was
 * handed, which hide how Windows pipes behave (FlushFileBuffers returns at
 * once, a full pipe blocks as a Linux one does).  This harness creates one
 * anonymous pipe (CreatePipe) for the program's stdout and one for its
 * stderr, starts it with CreateProcessW on the rest of its own command
 * line as Windows gave it, unit for unit, reads both pipes at once on two
 * threads and copies each to its own stdout and stderr.  Its exit code is
 * the program's.  When its own reader stalls, its copying stalls, and so
 * do the program's pipes.
 *
 * With PIPE_HARNESS_SHARED=N, N copies of the program run at once, and
 * all their stdout and stderr go into one pipe, which the harness copies
 * to its stdout; its exit code is that of the first copy that failed.
 * With PIPE_HARNESS_NOWAIT set, the pipes are in PIPE_NOWAIT mode: a write
 * takes what fits, possibly nothing, and returns at once. */
#include <windows.h>

#include "command_tail-win32.h"

typedef struct {
  HANDLE from; /* read end of a pipe */
  HANDLE to;   /* the harness's own stream */
} Relay;

static DWORD WINAPI RelayAll(void* argument) {
  Relay* relay = (Relay*)argument;
  char buffer[4096];
  DWORD got, put;
  while (ReadFile(relay->from, buffer, sizeof(buffer), &got, NULL) && got > 0) {
    const char* p = buffer;
    while (got > 0 && WriteFile(relay->to, p, got, &put, NULL)) {
      p += put;
      got -= put;
    }
  }
  CloseHandle(relay->from);
  return 0;
}

static BOOL Set(const wchar_t* name) {
  return GetEnvironmentVariableW(name, NULL, 0) > 0;
}

/* A pipe whose write end the child inherits. */
static void MakePipe(HANDLE* read_end, HANDLE* write_end) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
  if (!CreatePipe(read_end, write_end, &inherit, 4096))
    ExitProcess(125);
  SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
  DWORD mode = PIPE_NOWAIT;
  if (Set(L"PIPE_HARNESS_NOWAIT") &&
      !SetNamedPipeHandleState(*write_end, &mode, NULL, NULL))
    ExitProcess(124);
}

int main(void) {
  wchar_t copies_text[16];
  int copies = 1;
  BOOL shared = Set(L"PIPE_HARNESS_SHARED");
  if (shared && GetEnvironmentVariableW(L"PIPE_HARNESS_SHARED", copies_text,
                                        16) < 16)
    copies = _wtoi(copies_text);
  if (copies < 1 || copies > 64)
    return 125;
  Relay relays[2];
  HANDLE child_out, child_err, threads[2], processes[64];
  int streams = shared ? 1 : 2;
  MakePipe(&relays[0].from, &child_out);
  relays[0].to = GetStdHandle(STD_OUTPUT_HANDLE);
  if (shared) {
    child_err = child_out;
  } else {
    MakePipe(&relays[1].from, &child_err);
    relays[1].to = GetStdHandle(STD_ERROR_HANDLE);
  }

  STARTUPINFOW start;
  ZeroMemory(&start, sizeof(start));
  start.cb = sizeof(start);
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = child_out;
  start.hStdError = child_err;
  for (int i = 0; i < copies; ++i) {
    PROCESS_INFORMATION child;
    if (!CreateProcessW(NULL, CommandLineTail(), NULL, NULL, TRUE, 0,
                        NULL, NULL, &start, &child))
      return 126;
    CloseHandle(child.hThread);
    processes[i] = child.hProcess;
  }
  CloseHandle(child_out);
  if (!shared)
    CloseHandle(child_err);

  for (int i = 0; i < streams; ++i)
    threads[i] = CreateThread(NULL, 0, RelayAll, &relays[i], 0, NULL);
  WaitForMultipleObjects(copies, processes, TRUE, INFINITE);
  /* What the program wrote before it ended; a harness whose own reader
   * has stopped cannot pass it on, and does not wait for ever. */
  WaitForMultipleObjects(streams, threads, TRUE, 2000);
  for (int i = 0; i < copies; ++i) {
    DWORD code = 0;
    GetExitCodeProcess(processes[i], &code);
    if (code != 0)
      ExitProcess(code);
  }
  ExitProcess(0);
}
