// LD_PRELOAD library for end-to-end fault injection: every operator new or
// new[] of exactly FAIL_NEW_SIZE bytes throws std::bad_alloc.
#include <cstdlib>
#include <new>

namespace {

size_t FailingSize() {
  static const char* setting = std::getenv("FAIL_NEW_SIZE");
  static size_t size = setting ? std::strtoul(setting, nullptr, 10) : 0;
  return size;
}

void* Allocate(size_t size) {
  if (size == FailingSize())
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
