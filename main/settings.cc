#include "main/settings.h"

namespace {

// Plain arrays: nothing is allocated before the driver can report a
// failure; the texts are made where they are used.
const char16_t UnsetMarker[] = u"?";
const char16_t LoopsVariable[] = u"TEST_LOOPS";
const char16_t DelayVariable[] = u"TEST_DELAY";
const char16_t SeedVariable[] = u"TEST_SEED";

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

void ReadSetting(const char16_t* name, WideString& setting_text,
                 int32_t& field) {
  setting_text = GetEnvW(name, UnsetMarker);
  if (SameTextW(setting_text, UnsetMarker))
    return;
  field = WideToInt(setting_text.c_str());
}

}  // namespace

int32_t WideToInt(const char16_t* text) {
  while (IsSpace(*text))
    ++text;
  bool negative = *text == u'-';
  if (*text == u'-' || *text == u'+')
    ++text;
  // Magnitude up to 2^31, the most a negative int32_t holds.
  const int64_t limit = INT64_C(2147483648);
  int64_t magnitude = 0;
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    magnitude = magnitude * 10 + (*text - u'0');
    if (magnitude > limit)
      magnitude = limit;
  }
  if (negative)
    return static_cast<int32_t>(-magnitude);
  return static_cast<int32_t>(magnitude < limit ? magnitude : limit - 1);
}

void ReadRunSettings(WideString& setting_text, int32_t& loop_count,
                     int32_t& max_delay, uint32_t& seed) {
  ReadSetting(LoopsVariable, setting_text, loop_count);
  ReadSetting(DelayVariable, setting_text, max_delay);
  WideString seed_text;
  int32_t seed_setting = static_cast<int32_t>(seed);
  ReadSetting(SeedVariable, seed_text, seed_setting);
  seed = static_cast<uint32_t>(seed_setting);
}
