// The settings' integer conversion against strtoll, clamped to 32 bits,
// and the seed's against strtoull's value modulo 2^32 wherever strtoull
// holds the number.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "main/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  std::string narrow;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    text += c;
    // Units beyond ASCII are neither space nor digit in the reference.
    narrow += c < 0x80 ? static_cast<char>(c) : '\x01';
  }
  long long expected = std::strtoll(narrow.c_str(), nullptr, 10);
  if (expected > INT32_MAX)
    expected = INT32_MAX;
  if (expected < INT32_MIN)
    expected = INT32_MIN;
  if (WideToInt(text.c_str()) != expected)
    abort();
  errno = 0;
  unsigned long long value = std::strtoull(narrow.c_str(), nullptr, 10);
  // strtoull negates a "-" number itself, modulo 2^64.
  if (errno != ERANGE && WideToSeed(text.c_str()) != static_cast<uint32_t>(value))
    abort();
  return 0;
}
