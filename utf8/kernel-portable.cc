// The portable kernel, for any processor: blocks of plain ASCII, four
// units to a 64-bit word.
//
// A block of 16 units is four words of four units each,
//   [0000 0000 0aaa aaaa | 0000 0000 0bbb bbbb | ... ]  (a unit: 16 bits)
// and it is plain ASCII when no unit has a bit above bit 6
// (word & 0xFF80FF80FF80FF80 is 0) and none is NUL: (word - 0x0001...)
// & ~word & 0x8000... sets bit 15 of a unit that was 0.  Its bytes are
// then the low bytes of its units; other blocks are left to the
// unit-by-unit code.
#include <cstdint>
#include <cstring>

#include "utf8/kernel.h"

namespace utf8 {
namespace {

const uint64_t kUnitLowBits = 0x0001000100010001ULL;
const uint64_t kUnitHighBits = 0x8000800080008000ULL;
const uint64_t kBeyondAscii = 0xFF80FF80FF80FF80ULL;

bool AsciiBlockWithoutNul(const char16_t* units) {
  uint64_t words[kBlockUnits / 4];
  std::memcpy(words, units, sizeof(words));
  uint64_t any = 0, nul = 0;
  for (uint64_t word : words) {
    any |= word;
    nul |= (word - kUnitLowBits) & ~word & kUnitHighBits;
  }
  return (any & kBeyondAscii) == 0 && nul == 0;
}

void SizePortable(const char16_t* text, size_t length, size_t* i,
                  size_t* bytes) {
  while (*i + kBlockUnits <= length && AsciiBlockWithoutNul(text + *i)) {
    *bytes += kBlockUnits;
    *i += kBlockUnits;
  }
}

void EncodePortable(const char16_t* text, size_t length, size_t* i, char* out,
                    size_t capacity, size_t* written) {
  while (*i + kBlockUnits <= length && capacity - *written >= kBlockUnits &&
         AsciiBlockWithoutNul(text + *i)) {
    for (size_t k = 0; k < kBlockUnits; ++k)
      out[*written + k] = static_cast<char>(text[*i + k]);
    *written += kBlockUnits;
    *i += kBlockUnits;
  }
}

}  // namespace

extern const Kernel kPortableKernel = {"portable", kBlockUnits, SizePortable,
                                       EncodePortable, RunsAnywhere};

}  // namespace utf8
