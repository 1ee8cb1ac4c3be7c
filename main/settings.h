// Run settings from the environment: TEST_LOOPS, TEST_DELAY and TEST_SEED.
#ifndef RANDECHO_MAIN_SETTINGS_H_
#define RANDECHO_MAIN_SETTINGS_H_

#include <cstdint>

#include "Unit_WideStrUtils/WideStrUtils.h"

// The integer a text begins with: white space skipped, an optional sign,
// decimal digits up to the first other unit; 0 without digits.  A number
// beyond the signed 32-bit range gives the nearest bound.
int32_t WideToInt(const char16_t* text);

// The seed a text gives: read as WideToInt reads, but the number, whatever
// its size and sign, modulo 2^32 (-1 and 4294967295 are one seed).
uint32_t WideToSeed(const char16_t* text);

// Replaces `loop_count` from TEST_LOOPS, then `max_delay` from TEST_DELAY,
// then `seed` from TEST_SEED (WideToSeed), each unless its variable is
// unset or holds UnsetMarker.  `setting_text` keeps the text of
// TEST_DELAY.  True when TEST_SEED gave the seed; false leaves the run
// without one, and `seed` unchanged.
bool ReadRunSettings(WideString& setting_text, int32_t& loop_count,
                     int32_t& max_delay, uint32_t& seed);

#endif  // RANDECHO_MAIN_SETTINGS_H_
