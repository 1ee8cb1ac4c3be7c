// UTF-16 -> UTF-8: for well-formed UTF-16 the bytes equal those of the
// standard library's converter, up to the first NUL; for any units the
// conversion is bounded and a buffer one byte too small is refused.
#include <codecvt>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <string>

#include "platform/utf8.h"

namespace {

bool IsWellFormed(const std::u16string& text) {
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

// The bytes in a buffer of exactly their size, and with one byte too few.
std::string Encode(const std::u16string& text) {
  std::string bytes(utf8::EncodedSize(text.data(), text.size()), '\0');
  size_t size = utf8::Encode(text.data(), text.size(), &bytes[0], bytes.size());
  if (size != bytes.size() || size > text.size() * 3)
    abort();
  if (size > 0) {
    std::string short_by_one(size - 1, '\0');
    if (utf8::Encode(text.data(), text.size(), &short_by_one[0],
                     short_by_one.size()) != utf8::kNoRoom)
      abort();
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  std::string bytes = Encode(text);
  text = text.substr(0, text.find(u'\0'));  // the encoding ends there
  if (IsWellFormed(text)) {
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> reference;
    if (bytes != reference.to_bytes(text))
      abort();
  }
  return 0;
}
