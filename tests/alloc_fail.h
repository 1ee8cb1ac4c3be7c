// Allocation failure on demand: the test binary replaces the global
// operator new, which throws std::bad_alloc while a failure is armed.
#ifndef RANDECHO_TESTS_ALLOC_FAIL_H_
#define RANDECHO_TESTS_ALLOC_FAIL_H_

#include <cstddef>

namespace alloc_fail {

// The next `count` allocations through operator new fail.
void FailNext(int count);

// Allocations through operator new so far.
size_t Allocations();

}  // namespace alloc_fail

#endif  // RANDECHO_TESTS_ALLOC_FAIL_H_
