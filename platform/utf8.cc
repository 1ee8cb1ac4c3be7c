#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace utf8 {
namespace {

const char32_t kReplacement = 0xFFFD;
const char16_t kEscapeBase = 0xDC00;  // + the byte that was not UTF-8

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Appends to a bounded buffer while counting everything that is appended.
template <typename Unit>
struct Sink {
  Unit* out;
  size_t capacity;
  size_t count;

  void Put(char32_t unit) {
    if (count < capacity)
      out[count] = static_cast<Unit>(unit);
    ++count;
  }
};

// Length of the well-formed sequence at `s` (at most `size` bytes) and its
// code point in `*c`; 0 when the first byte does not start one.
size_t ReadSequence(const unsigned char* s, size_t size, char32_t* c) {
  size_t length;
  char32_t least;
  if (s[0] >= 0xC2 && s[0] <= 0xDF) {
    length = 2, least = 0x80, *c = s[0] & 0x1F;
  } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
    length = 3, least = 0x800, *c = s[0] & 0x0F;
  } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
    length = 4, least = 0x10000, *c = s[0] & 0x07;
  } else {
    return 0;
  }
  if (length > size)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    *c = (*c << 6) | (s[i] & 0x3F);
  }
  if (*c < least || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF))
    return 0;
  return length;
}

const size_t kBlock = 16;  // units tested at once for plain ASCII

// True when the kBlock units are all ASCII; then writes them to `out` as
// bytes, unless `out` is null.
bool NarrowAsciiBlock(const char16_t* units, char* out) {
#if defined(__SSE2__)
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
  __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(-0x80));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
    return false;
  if (out != nullptr)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
#else
  uint64_t words[kBlock / 4];
  std::memcpy(words, units, sizeof(words));
  uint64_t all = 0;
  for (uint64_t word : words)
    all |= word;
  if ((all & 0xFF80FF80FF80FF80ULL) != 0)
    return false;
  if (out != nullptr) {
    for (size_t k = 0; k < kBlock; ++k)
      out[k] = static_cast<char>(units[k]);
  }
#endif
  return true;
}

}  // namespace

size_t DecodeLossless(const char* bytes, size_t size, char16_t* out,
                      size_t capacity) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  Sink<char16_t> sink = {out, capacity, 0};
  size_t i = 0;
  while (i < size) {
    char32_t c = s[i];
    size_t length = c < 0x80 ? 1 : ReadSequence(s + i, size - i, &c);
    if (length == 0) {
      sink.Put(kEscapeBase + s[i]);
      i += 1;
    } else if (c >= 0x10000) {
      sink.Put(0xD800 + ((c - 0x10000) >> 10));
      sink.Put(0xDC00 + ((c - 0x10000) & 0x3FF));
      i += length;
    } else {
      sink.Put(c);
      i += length;
    }
  }
  return sink.count;
}

size_t EncodeLossless(const char16_t* text, size_t length, char* out,
                      size_t capacity) {
  Sink<char> sink = {out, capacity, 0};
  for (size_t i = 0; i < length; ++i) {
    // Runs of ASCII, the common case, a block at a time.
    while (i + kBlock <= length &&
           NarrowAsciiBlock(text + i, sink.count + kBlock <= capacity
                                          ? out + sink.count
                                          : nullptr)) {
      sink.count += kBlock;
      i += kBlock;
    }
    if (i == length)
      break;
    char32_t c = text[i];
    if (c < 0x80) {
      sink.Put(c);
      continue;
    }
    if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (IsEscapedByte(c)) {
      sink.Put(c - kEscapeBase);
      continue;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = kReplacement;
    }
    if (c < 0x800) {
      sink.Put(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      sink.Put(0xE0 | (c >> 12));
      sink.Put(0x80 | ((c >> 6) & 0x3F));
    } else {
      sink.Put(0xF0 | (c >> 18));
      sink.Put(0x80 | ((c >> 12) & 0x3F));
      sink.Put(0x80 | ((c >> 6) & 0x3F));
    }
    sink.Put(0x80 | (c & 0x3F));
  }
  return sink.count;
}

bool EncodesTo(const char16_t* text, size_t length, const char* bytes,
               size_t size) {
  const size_t kChunk = 64;  // units; at most 3 bytes each
  char chunk[3 * kChunk];
  while (length > 0) {
    size_t units = length < kChunk ? length : kChunk;
    // A surrogate pair is encoded whole, in one chunk.
    if (units < length && IsHighSurrogate(text[units - 1]))
      --units;
    size_t n = EncodeLossless(text, units, chunk, sizeof(chunk));
    if (n > size || std::memcmp(chunk, bytes, n) != 0)
      return false;
    text += units;
    length -= units;
    bytes += n;
    size -= n;
  }
  return size == 0;
}

}  // namespace utf8
