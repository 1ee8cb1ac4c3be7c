// A pipe whose write end stands in for a standard stream.  One file per
// system implements it: fixtures-posix.cc, fixtures-win32.cc.
#ifndef RANDECHO_TESTS_PIPE_H_
#define RANDECHO_TESTS_PIPE_H_

#include <string>

#include "platform/platform.h"

class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  platform::Handle WriteEnd() const { return write_end_; }

  // Everything written so far.
  std::string Drain();

  // A handle with no stream behind it: every write to it fails.
  static platform::Handle NoStream();

 private:
  platform::Handle read_end_;
  platform::Handle write_end_;
#ifdef _WIN32
  void* reader_;  // the reading thread's state and handle
  void* thread_;
#endif
};

#endif  // RANDECHO_TESTS_PIPE_H_
