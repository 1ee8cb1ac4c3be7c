/* The command line after the program's own name, as Windows split it:
 * what a test program that starts another passes on, unit for unit. */
#ifndef RANDECHO_TESTS_COMMAND_TAIL_WIN32_H_
#define RANDECHO_TESTS_COMMAND_TAIL_WIN32_H_

#include <windows.h>

static wchar_t* CommandLineTail(void) {
  wchar_t* line = GetCommandLineW();
  BOOL quoted = FALSE;
  for (; *line != 0 && (quoted || (*line != L' ' && *line != L'\t')); ++line)
    if (*line == L'"')
      quoted = !quoted;
  while (*line == L' ' || *line == L'\t')
    ++line;
  return line;
}

#endif /* RANDECHO_TESTS_COMMAND_TAIL_WIN32_H_ */
