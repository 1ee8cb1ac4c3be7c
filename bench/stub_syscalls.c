/* LD_PRELOAD library for the benchmark: write() and sched_yield() return at
 * once, as if done, so that what a run costs is its user-space work alone. */
#include <sched.h>
#include <unistd.h>

ssize_t write(int fd, const void* bytes, size_t count) {
  (void)fd;
  (void)bytes;
  return (ssize_t)count;
}

int sched_yield(void) { return 0; }
