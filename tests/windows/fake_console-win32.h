// A pipe that the program's own code takes for a console, with the answers
// of the console's calls set by the test: the import table of the test
// program is pointed at stand-ins for GetConsoleMode, WriteFile and the
// code-page calls, which pass every other handle on to Windows.
#ifndef RANDECHO_TESTS_FAKE_CONSOLE_WIN32_H_
#define RANDECHO_TESTS_FAKE_CONSOLE_WIN32_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/pipe.h"

class FakeConsole {
 public:
  // What WriteFile reports as written to the console when it succeeds.
  enum class Count {
    kBytes,          // the bytes it took, as a pipe does
    kCharacters,     // the characters shown (Windows 7, 8.1 at 65001)
    kZero,           // nothing, for a non-empty write
    kTwiceTheBytes,  // after a write a paused console held (Windows 10)
  };

  // Stands in for the standard output from here on; platform::Start runs
  // again with it, and again without it at the end.
  FakeConsole();
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  platform::Handle Handle() const { return pipe_.WriteEnd(); }

  // Everything written to the console so far.
  std::string Drain();

  void Answer(Count count);
  // Write calls on the console so far; after 100 of them, each fails.
  int Writes() const;

  // The console's output code page, and every page set since the last
  // call of SetCodePage.
  void SetCodePage(uint32_t code_page);
  std::vector<uint32_t> CodePagesSet() const;

 private:
  Pipe pipe_;
  void* saved_output_;
};

#endif  // RANDECHO_TESTS_FAKE_CONSOLE_WIN32_H_
