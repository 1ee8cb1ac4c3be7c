// A pipe whose write end stands in for a standard stream.
#ifndef RANDECHO_TESTS_PIPE_H_
#define RANDECHO_TESTS_PIPE_H_

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"

class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0)
      fds_[0] = fds_[1] = -1;
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  platform::Handle WriteEnd() const { return fds_[1]; }

  // Everything written so far.
  std::string Drain() {
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds_[0], chunk, sizeof(chunk))) > 0)
      bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
  }

 private:
  int fds_[2];
};

#endif  // RANDECHO_TESTS_PIPE_H_
