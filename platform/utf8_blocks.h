// The UTF-8 encoder's blocks: runs of units that need no care one by one,
// taken kUnits at a time with the processor's vector instructions.  One file
// per processor family implements them: utf8_blocks-x86.cc (SSE2, and AVX2
// where the processor has it, chosen at run time), utf8_blocks-portable.cc.
#ifndef RANDECHO_PLATFORM_UTF8_BLOCKS_H_
#define RANDECHO_PLATFORM_UTF8_BLOCKS_H_

#include <cstddef>

namespace utf8 {
namespace blocks {

const size_t kUnits = 16;

// The fewest units worth a call: what is left after the last block, or a
// short text, goes unit by unit below this.
extern const size_t kMinUnits;

// Size adds the bytes of the blocks from text[*i] on to *bytes; Encode
// writes them to out + *written, never past out + capacity (it may write
// bytes before out + *written again, unchanged).  Both advance *i past
// what they took and stop before the first block that holds a NUL or a
// surrogate, or that they cannot take otherwise; they may take the last
// units of the text, fewer than a block, as one.  They read only units
// below `length`.
void Size(const char16_t* text, size_t length, size_t* i, size_t* bytes);
void Encode(const char16_t* text, size_t length, size_t* i, char* out,
            size_t capacity, size_t* written);

}  // namespace blocks
}  // namespace utf8

#endif  // RANDECHO_PLATFORM_UTF8_BLOCKS_H_
