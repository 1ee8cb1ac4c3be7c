// The test fixtures on POSIX systems.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/unit/environment.h"
#include "tests/unit/pipe.h"

// On failure both ends are -1; the read end is non-blocking so that Drain stops on an empty pipe
// instead of waiting for a writer.
Pipe::Pipe() {
  int fds[2];
  if (pipe(fds) != 0)
    fds[0] = fds[1] = -1;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  read_end_ = fds[0];
  write_end_ = fds[1];
}

Pipe::~Pipe() {
  close(read_end_);
  close(write_end_);
}

// The loop ends when read returns 0 or, with the pipe emptied, -1 for EAGAIN.
std::string Pipe::Drain() {
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(read_end_, chunk, sizeof(chunk))) > 0)
    bytes.append(chunk, static_cast<size_t>(n));
  return bytes;
}

// -1 is no open descriptor.
platform::Handle Pipe::NoStream() { return -1; }

namespace test_env {

void Set(const char* name, const char* value) { setenv(name, value, 1); }

void Unset(const char* name) { unsetenv(name); }

}  // namespace test_env
