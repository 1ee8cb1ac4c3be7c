// The UTF-8 encoder's kernels: each takes runs of units that need no care
// one by one in blocks, with the instructions of one processor family.
// One file per kernel (kernel-portable.cc, kernel-sse2.cc,
// kernel-avx2.cc, kernel-neon.cc); kernels.cc lists those of the build and
// picks, at start, the best one the processor can run.  utf8.cc does the rest of
// the text unit by unit.
#ifndef RANDECHO_UTF8_KERNEL_H_
#define RANDECHO_UTF8_KERNEL_H_

#include <cstddef>

namespace utf8 {

// The units of a block.
const size_t kBlockUnits = 16;

// Size adds the bytes of the blocks from text[*i] on to *bytes; Encode
// writes them to out + *written, never past out + capacity (it may write
// bytes before out + *written again, unchanged).  Both advance *i past
// what they took and stop before the first block that holds a NUL or a
// surrogate that is not half of a pair in the block (SSE2, AVX2 and NEON
// take pairs; the portable kernel takes ASCII alone), or that they cannot
// take otherwise; they may take the last units of the text, fewer than a
// block, as one.  They read only units below `length`.
typedef void SizeFunction(const char16_t* text, size_t length, size_t* i,
                          size_t* bytes);
typedef void EncodeFunction(const char16_t* text, size_t length, size_t* i,
                            char* out, size_t capacity, size_t* written);

struct Kernel {
  const char* name;
  // The fewest units worth a call: a shorter text, or what is left after
  // the last block, goes unit by unit.
  size_t min_units;
  SizeFunction* size;
  EncodeFunction* encode;
  // True when the processor has the kernel's instructions.
  bool (*runs_here)();
};

// runs_here of a kernel that needs nothing beyond the base instruction set.
bool RunsAnywhere();

// No blocks at all: every unit one by one (utf8.cc).
extern const Kernel kScalarKernel;

// The build's kernels, best first, ending with a null pointer.
extern const Kernel* const kKernels[];

// The first of kKernels that runs here, chosen at start: the one that
// EncodedSize and Encode use.
const Kernel& ChosenKernel();

// EncodedSize and Encode (utf8.h) with `kernel`.
size_t EncodedSizeWith(const Kernel& kernel, const char16_t* text,
                       size_t length);
size_t EncodeWith(const Kernel& kernel, const char16_t* text, size_t length,
                  char* out, size_t capacity);

}  // namespace utf8

#endif  // RANDECHO_UTF8_KERNEL_H_
