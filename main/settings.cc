#include "main/settings.h"

namespace {

// Plain arrays: nothing is allocated before the driver can report a
// failure; the texts are made where they are used.
const char16_t UnsetMarker[] = u"?";
const char16_t LoopsVariable[] = u"TEST_LOOPS";
const char16_t DelayVariable[] = u"TEST_DELAY";
const char16_t SeedVariable[] = u"TEST_SEED";

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Skips the white space and the sign before a number's digits; says
// whether the sign was a minus.
const char16_t* SkipToDigits(const char16_t* text, bool& negative) {
  while (IsSpace(*text))
    ++text;
  negative = *text == u'-';
  if (*text == u'-' || *text == u'+')
    ++text;
  return text;
}

// Reads the setting `name` into `setting_text`; true unless it is unset
// or holds UnsetMarker, when the field keeps its value.
bool ReadSettingText(const char16_t* name, WideString& setting_text) {
  setting_text = GetEnvW(name, UnsetMarker);
  return !SameTextW(setting_text, UnsetMarker);
}

}  // namespace

int32_t WideToInt(const char16_t* text) {
  bool negative;
  text = SkipToDigits(text, negative);
  // Magnitude up to 2^31, the most a negative int32_t holds.
  const int64_t limit = INT64_C(2147483648);
  int64_t magnitude = 0;
  for (; IsDigit(*text); ++text) {
    magnitude = magnitude * 10 + (*text - u'0');
    if (magnitude > limit)
      magnitude = limit;
  }
  if (negative)
    return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude < limit ? magnitude : limit - 1);
}

uint32_t WideToSeed(const char16_t* text) {
  bool negative;
  text = SkipToDigits(text, negative);
  // Unsigned arithmetic is modulo 2^32: each step keeps the number's
  // residue, and so does the negation.
  uint32_t residue = 0;
  for (; IsDigit(*text); ++text)
    residue = residue * 10u + static_cast<uint32_t>(*text - u'0');
  return negative ? 0u - residue : residue;
}

bool ReadRunSettings(WideString& setting_text, int32_t& loop_count,
                     int32_t& max_delay, uint32_t& seed) {
  if (ReadSettingText(LoopsVariable, setting_text))
    loop_count = WideToInt(setting_text.c_str());
  if (ReadSettingText(DelayVariable, setting_text))
    max_delay = WideToInt(setting_text.c_str());
  WideString seed_text;
  if (!ReadSettingText(SeedVariable, seed_text))
    return false;
  seed = WideToSeed(seed_text.c_str());
  return true;
}
