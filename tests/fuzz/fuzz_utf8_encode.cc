// UTF-16 -> UTF-8, with every kernel that runs here: the bytes equal the
// scalar code's, and for well-formed UTF-16 those of the standard
// library's converter, up to the first NUL; for any units the conversion
// is bounded, the same in any buffer big enough, and a buffer one byte
// too small is refused.
#include <codecvt>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <string>

#include "tests/unit/utf16.h"
#include "utf8/kernel.h"
#include "utf8/utf8.h"

namespace {

// The bytes in heap buffers of exactly their size (a write past it is an
// error of the sanitizer), of `slack` bytes more (the same bytes), and of
// one byte too few (refused).
std::string Encode(const utf8::Kernel& kernel, const std::u16string& text,
                   size_t slack) {
  size_t size = utf8::EncodedSizeWith(kernel, text.data(), text.size());
  std::unique_ptr<char[]> exact(new char[size]);
  if (utf8::EncodeWith(kernel, text.data(), text.size(), exact.get(), size) !=
          size ||
      size > text.size() * 3)
    abort();
  std::unique_ptr<char[]> roomy(new char[size + slack]);
  if (utf8::EncodeWith(kernel, text.data(), text.size(), roomy.get(),
                       size + slack) != size ||
      std::memcmp(exact.get(), roomy.get(), size) != 0)
    abort();
  if (size > 0) {
    std::unique_ptr<char[]> short_by_one(new char[size - 1]);
    if (utf8::EncodeWith(kernel, text.data(), text.size(), short_by_one.get(),
                         size - 1) != utf8::kNoRoom)
      abort();
  }
  return std::string(exact.get(), size);
}

void Check(std::u16string text, size_t slack) {
  std::string bytes = Encode(utf8::kScalarKernel, text, slack);
  for (const utf8::Kernel* const* k = utf8::kKernels; *k != nullptr; ++k)
    if ((*k)->runs_here() && Encode(**k, text, slack) != bytes)
      abort();
  text = text.substr(0, text.find(u'\0'));  // the encoding ends there
  if (IsWellFormedUtf16(text)) {
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> reference;
    if (bytes != reference.to_bytes(text))
      abort();
  }
}

// A byte as a unit of the kinds that text of one script mixed with ASCII
// holds: ASCII (NUL too), two-byte letters, and now and then a unit of
// three bytes, a surrogate or the edges of the two-byte range.  Runs of
// such units are what the encoder takes in blocks; random 16-bit units
// almost never make one.
char16_t UnitOfMixedText(uint8_t byte) {
  static const char16_t kRare[] = {0x80,   0x7FF,  0x800,  0x20AC,
                                   0xD83D, 0xDE00, 0xDC80, 0xFFFF};
  if (byte < 0x80)
    return byte;
  if (byte < 0xF8)
    return static_cast<char16_t>(0x400 + (byte - 0x80));
  return kRare[byte - 0xF8];
}

}  // namespace

// The first byte sets the slack; the rest is read as 16-bit units, and
// again a byte a unit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  size_t slack = data[0];
  ++data, --size;
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  Check(units, slack);
  std::u16string mixed(size, u'\0');
  for (size_t i = 0; i < size; ++i)
    mixed[i] = UnitOfMixedText(data[i]);
  Check(mixed, slack);
  return 0;
}
