// Bytes -> UTF-16 -> bytes is the identity on any bytes, and the UTF-16
// holds no lone surrogate beyond the escapes U+DC80..U+DCFF.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utf8/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::u16string text(utf8::DecodeLossless(bytes, size, nullptr, 0), u'\0');
  utf8::DecodeLossless(bytes, size, &text[0], text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high &&
        (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF))
      abort();
    if (high)
      ++i;
    else if (c >= 0xDC00 && c <= 0xDFFF && (c < 0xDC80 || c > 0xDCFF))
      abort();
  }
  std::string back(utf8::EncodedSize(text.data(), text.size()), '\0');
  utf8::Encode(text.data(), text.size(), &back[0], back.size());
  // Encoding ends at a NUL, as a command-line argument does.
  if (back !=
      std::string(bytes, size).substr(0, std::string(bytes, size).find('\0')))
    abort();
  return 0;
}
