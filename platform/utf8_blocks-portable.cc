// UTF-8 encoder blocks on any processor: plain ASCII blocks, four units
// to a 64-bit word.
#include <cstdint>
#include <cstring>

#include "platform/utf8_blocks.h"

namespace utf8 {
namespace blocks {
namespace {

bool AsciiBlockWithoutNul(const char16_t* units) {
  const uint64_t kLow = 0x0001000100010001ULL;
  const uint64_t kHigh = 0x8000800080008000ULL;
  uint64_t words[kUnits / 4];
  std::memcpy(words, units, sizeof(words));
  uint64_t any = 0, nul = 0;
  for (uint64_t word : words) {
    any |= word;
    nul |= (word - kLow) & ~word & kHigh;  // a unit of 0 (all are ASCII)
  }
  return (any & 0xFF80FF80FF80FF80ULL) == 0 && nul == 0;
}

}  // namespace

const size_t kMinUnits = kUnits;

void Size(const char16_t* text, size_t length, size_t* i, size_t* bytes) {
  while (*i + kUnits <= length && AsciiBlockWithoutNul(text + *i)) {
    *bytes += kUnits;
    *i += kUnits;
  }
}

void Encode(const char16_t* text, size_t length, size_t* i, char* out,
            size_t capacity, size_t* written) {
  while (*i + kUnits <= length && capacity - *written >= kUnits &&
         AsciiBlockWithoutNul(text + *i)) {
    for (size_t k = 0; k < kUnits; ++k)
      out[*written + k] = static_cast<char>(text[*i + k]);
    *written += kUnits;
    *i += kUnits;
  }
}

}  // namespace blocks
}  // namespace utf8
