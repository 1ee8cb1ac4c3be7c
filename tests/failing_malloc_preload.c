// LD_PRELOAD library for fault injection into the built program.  It counts
// the allocations of the run (malloc, calloc, realloc) and fails the
// FAIL_ALLOC_AT-th; with FAIL_ALLOC_ALL_AFTER set, that one and every one
// after it.  operator new allocates through malloc, so a new that meets a
// failure throws std::bad_alloc, whether the C++ runtime is linked in or
// shared.  Written in C, so that preloading it brings no C++ runtime (and
// no allocations of its own) into the process.
//
// nanosleep returns at once, and is counted.  At exit the counts go to the
// file FAIL_ALLOC_REPORT names, as "allocations sleeps".  (glibc only:
// __libc_malloc and friends.)
#include <fcntl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

static unsigned long allocations;
static unsigned long sleeps;

// True when the allocation now being made is to fail.
static bool Fails(void) {
  static bool read;
  static unsigned long fail_at;
  static bool all_after;
  if (!read) {
    const char* at = getenv("FAIL_ALLOC_AT");
    fail_at = at == NULL ? 0 : strtoul(at, NULL, 10);
    all_after = getenv("FAIL_ALLOC_ALL_AFTER") != NULL;
    read = true;
  }
  unsigned long n = ++allocations;
  return fail_at != 0 && (n == fail_at || (all_after && n > fail_at));
}

__attribute__((destructor)) static void Report(void) {
  const char* path = getenv("FAIL_ALLOC_REPORT");
  if (path == NULL)
    return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd == -1)
    return;
  char text[64];
  int n = snprintf(text, sizeof(text), "%lu %lu\n", allocations, sleeps);
  if (write(fd, text, n) != n)
    unlink(path);
  close(fd);
}

void* malloc(size_t size) { return Fails() ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return Fails() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  return Fails() ? NULL : __libc_realloc(block, size);
}

int nanosleep(const struct timespec* wanted, struct timespec* left) {
  (void)wanted;
  (void)left;
  ++sleeps;
  return 0;
}
