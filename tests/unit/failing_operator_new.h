// Allocation failure on demand: the test binary replaces the global
// operator new, which throws std::bad_alloc while a failure is armed.
#ifndef RANDECHO_TESTS_FAILING_OPERATOR_NEW_H_
#define RANDECHO_TESTS_FAILING_OPERATOR_NEW_H_

#include <cstddef>

namespace failing_new {

// After `skip` more allocations through operator new, the next `count`
// fail.
void FailNext(int count, int skip = 0);

}  // namespace failing_new

#endif  // RANDECHO_TESTS_FAILING_OPERATOR_NEW_H_
