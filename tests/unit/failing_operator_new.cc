/*
 * Replaces the global operator new and delete with malloc and free, so that FailNext can make
 * chosen allocations throw std::bad_alloc; Allocate counts down the skipped allocations, then each
 * failure uses up one armed count.
 */
#include "tests/unit/failing_operator_new.h"

#include <cstdlib>
#include <new>

namespace {
int failures_armed;
int allocations_before_failing;

void* Allocate(size_t size) {
  // With FailNext(2, 1): the first allocation succeeds (1 becomes 0), the second and third throw
  // (armed 2 to 0), and the fourth succeeds.
  if (failures_armed > 0 && allocations_before_failing-- <= 0) {
    --failures_armed;
    throw std::bad_alloc();
  }
  // A zero size asks for one byte, so a null from malloc(0) is never taken for exhaustion.
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
}  // namespace

namespace failing_new {
void FailNext(int count, int skip) {
  failures_armed = count;
  allocations_before_failing = skip;
}
}  // namespace failing_new

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
