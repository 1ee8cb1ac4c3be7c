// The process's one pseudo-random generator: PCG32 (O'Neill, pcg-random.org),
// XSH RR output on a 64-bit LCG state.  All of it is integer arithmetic of
// fixed width, so a seed gives the same draws on every target; README.md
// ("Reproducible runs") writes it out, and a seed's draws never change.
#ifndef RANDECHO_MAIN_RANDOM_H_
#define RANDECHO_MAIN_RANDOM_H_

#include <cstdint>

class Random {
 public:
  explicit Random(uint32_t seed);

  // A real draw r, 0 <= r < 1, as the 32 bits of its fraction:
  // r = NextReal() / 2^32.  Below kOneHalf and from it on are equally
  // likely.
  static const uint32_t kOneHalf = 0x80000000u;
  uint32_t NextReal();

  // 0 .. n - 1 with equal odds for n >= 1; 0 for n <= 0.  Every draw
  // advances the generator.
  int32_t NextBelow(int32_t n);

 private:
  uint32_t Next();

  uint64_t state_;
};

#endif  // RANDECHO_MAIN_RANDOM_H_
