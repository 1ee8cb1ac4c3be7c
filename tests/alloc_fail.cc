/*
 * Replaces global operator new and new[] for the test binary: FailNext arms failures, each
 * allocation spends one armed failure by throwing std::bad_alloc, and allocations that get past
 * the armed failures are counted by Allocations.
 */
#include "tests/alloc_fail.h"

#include <cstdlib>
#include <new>

namespace {
int failures_armed;
size_t allocations;

void* Allocate(size_t size) {
  if (failures_armed > 0) {
    --failures_armed;
    throw std::bad_alloc();
  }
  ++allocations;
  // Asks for at least one byte, since malloc(0) may return null.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
}  // namespace

namespace alloc_fail {
void FailNext(int count) { failures_armed = count; }
size_t Allocations() { return allocations; }
}  // namespace alloc_fail

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
