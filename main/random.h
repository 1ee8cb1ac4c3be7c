// The process's one pseudo-random generator: PCG32 (O'Neill, pcg-random.org),
// XSH RR output on a 64-bit LCG state.
#ifndef RANDECHO_MAIN_RANDOM_H_
#define RANDECHO_MAIN_RANDOM_H_

#include <cstdint>

class Random {
 public:
  explicit Random(uint64_t seed);

  // 0 <= r < 1; below 0.5 and from 0.5 on are equally likely.
  double NextReal();

  // 0 .. n - 1 with equal odds for n >= 1; 0 for n <= 0.  Every draw
  // advances the generator.
  int32_t NextBelow(int32_t n);

 private:
  uint32_t Next();

  uint64_t state_;
};

#endif  // RANDECHO_MAIN_RANDOM_H_
