// SameTextW against a plain reference: symmetric, reflexive, A-Z only.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Unit_WideStrUtils/WideStrUtils.h"

namespace {

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }

bool Reference(const std::u16string& a, const std::u16string& b) {
  for (size_t i = 0;; ++i) {
    // Positions past a text read as 0, so texts match only when they end together; a 0 unit at the
    // same place in both ends the comparison as equal.
    char16_t x = i < a.size() ? Fold(a[i]) : 0;
    char16_t y = i < b.size() ? Fold(b[i]) : 0;
    if (x != y)
      return false;
    if (x == 0)
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  // Units are built little-endian from byte pairs starting at index 1, sent to a or b by byte
  // index against split; an odd last byte is dropped.
  size_t split = data[0] % (size + 1);
  std::u16string a, b;
  for (size_t i = 1; i + 1 < size; i += 2)
    (i < split ? a : b) += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  bool same = SameTextW(a, b);
  if (same != SameTextW(b, a) || same != Reference(a, b) || !SameTextW(a, a))
    abort();
  return 0;
}
