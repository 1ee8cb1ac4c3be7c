// LD_PRELOAD library for end-to-end fault injection: every malloc of
// exactly FAIL_ALLOC_SIZE bytes fails.  operator new allocates through
// malloc, so a new of that size throws std::bad_alloc, whether the C++
// runtime is linked in or shared.  (glibc only: __libc_malloc.)
#include <stdlib.h>

extern "C" void* __libc_malloc(size_t size);

namespace {

size_t FailingSize() {
  static const char* setting = getenv("FAIL_ALLOC_SIZE");
  static size_t size = setting ? strtoul(setting, nullptr, 10) : 0;
  return size;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  if (size != 0 && size == FailingSize())
    return nullptr;
  return __libc_malloc(size);
}
