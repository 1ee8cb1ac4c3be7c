// Fault injection for the end-to-end suite, linked into a copy of randecho
// (randecho_failing_malloc) with ld's --wrap, so that it works in a static
// program as in a dynamic one: every call to malloc, calloc and realloc,
// the C++ runtime's operator new and the C library's own included, comes
// here first.  It counts the allocations of the run and fails the
// FAIL_ALLOC_AT-th; with FAIL_ALLOC_ALL_AFTER set, that one and every one
// after it.  Written in C, so that it brings no allocations of its own.
//
// nanosleep returns at once, and is counted.  At exit the counts go to the
// file FAIL_ALLOC_REPORT names, as "allocations sleeps".
#include <fcntl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

static unsigned long allocations;
static unsigned long sleeps;

// The C library's own set-up, before the first constructor, allocates
// too; when that fails it cannot even say so (as the dynamic loader can
// for a dynamic program), so counting starts with the constructors: the
// C++ runtime's and the program's.
static bool counting;

__attribute__((constructor(101))) static void StartCounting(void) {
  counting = true;
}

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
  if (!counting)
    return false;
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

// (used: the linker, not the code, refers to them, which link-time
// optimisation would not see.)
#define WRAPPER __attribute__((used))

WRAPPER void* __wrap_malloc(size_t size) {
  return Fails() ? NULL : __real_malloc(size);
}

WRAPPER void* __wrap_calloc(size_t count, size_t size) {
  return Fails() ? NULL : __real_calloc(count, size);
}

WRAPPER void* __wrap_realloc(void* block, size_t size) {
  return Fails() ? NULL : __real_realloc(block, size);
}

WRAPPER int __wrap_nanosleep(const struct timespec* wanted, struct timespec* left) {
  (void)wanted;
  (void)left;
  ++sleeps;
  return 0;
}
