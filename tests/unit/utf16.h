// UTF-16 as the encoder's tests see it.
#ifndef RANDECHO_TESTS_UTF16_H_
#define RANDECHO_TESTS_UTF16_H_

#include <string>

// No lone surrogate: every high half followed by a low one, every low half
// after a high one.
inline bool IsWellFormedUtf16(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      return false;
  }
  return true;
}

#endif  // RANDECHO_TESTS_UTF16_H_
