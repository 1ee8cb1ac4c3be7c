// What one pass of the emission loop draws: the stream, the candidate and
// the pause, in this order.  randecho writes what a pass draws and
// randecho-plan tells it; both draw through this one function, so the two
// cannot disagree.
#ifndef RANDECHO_MAIN_PASS_H_
#define RANDECHO_MAIN_PASS_H_

#include <cstdint>

#include "main/random.h"

struct Pass {
  bool to_stdout;     // the real draw is below one half
  int32_t candidate;  // 0 .. pool_size - 1 (0 for an empty pool)
  int32_t pause_ms;   // 0 .. max_delay - 1 (0 for a bound of 0 or less)
};

inline Pass DrawPass(Random& random, int32_t pool_size, int32_t max_delay) {
  Pass pass;
  pass.to_stdout = random.NextReal() < Random::kOneHalf;
  pass.candidate = random.NextBelow(pool_size);
  pass.pause_ms = random.NextBelow(max_delay);
  return pass;
}

#endif  // RANDECHO_MAIN_PASS_H_
