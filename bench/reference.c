/* The least a program can do for randecho's line contract: per line, pick a
 * stream and a candidate at random, write the text and CR LF in one write,
 * yield.
 * The candidates are randecho's: the executable's absolute path, then the
 * arguments as they are (they are UTF-8 already); nothing is buffered.
 * TEST_LOOPS sets the number of lines. */
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static uint64_t state;

static uint32_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (uint32_t)(state >> 32);
}

int main(int argc, char** argv) {
  const char* loops_text = getenv("TEST_LOOPS");
  long loops = loops_text ? atol(loops_text) : 128;
  char** lines = malloc(argc * sizeof(char*));
  size_t* lengths = malloc(argc * sizeof(size_t));
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  state = (uint64_t)now.tv_nsec | 1;
  static char path[4096];
  ssize_t path_length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  argv[0] = path;
  path[path_length > 0 ? path_length : 0] = 0;
  for (int i = 0; i < argc; ++i) {
    size_t length = strlen(argv[i]);
    lines[i] = malloc(length + 2);
    memcpy(lines[i], argv[i], length);
    memcpy(lines[i] + length, "\r\n", 2);
    lengths[i] = length + 2;
  }
  for (long pass = 0; pass < loops; ++pass) {
    int fd = (next() & 0x80000000u) ? 2 : 1;
    int k = (int)(((uint64_t)next() * (uint32_t)argc) >> 32);
    if (write(fd, lines[k], lengths[k]) < 0) {
    }
    sched_yield();
  }
  return 0;
}
