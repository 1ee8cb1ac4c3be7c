// The encoder's kernels in this build, best first, and the one chosen at
// start: the first whose instructions the processor has.
#include "utf8/kernel.h"

namespace utf8 {

#if defined(__x86_64__)
extern const Kernel kAvx2Kernel;
extern const Kernel kSse2Kernel;
#elif defined(__aarch64__)
extern const Kernel kNeonKernel;  // every aarch64 processor has NEON
#endif
extern const Kernel kPortableKernel;

extern const Kernel* const kKernels[] = {
#if defined(__x86_64__)
    &kAvx2Kernel,
    &kSse2Kernel,
#elif defined(__aarch64__)
    &kNeonKernel,
#endif
    &kPortableKernel,
    nullptr,
};

bool RunsAnywhere() { return true; }

namespace {

const Kernel& Choose() {
  for (const Kernel* const* kernel = kKernels; *kernel != nullptr; ++kernel)
    if ((*kernel)->runs_here())
      return **kernel;
  return kScalarKernel;
}

const Kernel& chosen = Choose();

}  // namespace

const Kernel& ChosenKernel() { return chosen; }

}  // namespace utf8
