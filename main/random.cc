#include "main/random.h"

namespace {
const uint64_t kMultiplier = 6364136223846793005ULL;
const uint64_t kIncrement = 1442695040888963407ULL;
}  // namespace

Random::Random(uint32_t seed) : state_(0) {
  Next();
  state_ += seed;
  Next();
}

uint32_t Random::Next() {
  uint64_t old = state_;
  state_ = old * kMultiplier + kIncrement;
  uint32_t xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
  uint32_t rot = static_cast<uint32_t>(old >> 59);
  return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

uint32_t Random::NextReal() { return Next(); }

// Lemire's multiply-and-reject: a sample in the short biased zone (odds
// below n / 2^32) is drawn again, so every result is equally likely.
int32_t Random::NextBelow(int32_t n) {
  uint32_t x = Next();
  if (n <= 0)
    return 0;
  uint32_t bound = static_cast<uint32_t>(n);
  uint64_t m = static_cast<uint64_t>(x) * bound;
  if (static_cast<uint32_t>(m) < bound) {
    uint32_t threshold = (0u - bound) % bound;
    while (static_cast<uint32_t>(m) < threshold)
      m = static_cast<uint64_t>(Next()) * bound;
  }
  return static_cast<int32_t>(m >> 32);
}
