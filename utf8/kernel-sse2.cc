// The SSE2 kernel, for every x86-64 processor: a block of 16 units is two
// vectors of 8.
//
// Sizing: a unit u takes 1 byte when u & 0xFF80 is 0, 2 when u & 0xF800
// is 0 (and it is not ASCII), else 3.  Two comparisons give a bit per unit
// for each of those (a mask of 16 bits after _mm_packs_epi16), and a block
// takes 3 * 16 - popcount(ASCII) - popcount(at most two bytes) bytes.
// A block with a NUL (u == 0) or a surrogate (u & 0xF800 == 0xD800)
// stops the kernel: the unit-by-unit code takes it.
//
// Encoding takes whole blocks of two kinds:
//   all ASCII:      _mm_packus_epi16 of the two vectors, 16 bytes;
//   all two bytes:  each unit [00000yyy yyxxxxxx] becomes the bytes
//                   [110yyyyy] [10xxxxxx]: (u >> 6) | 0xC0 in the low byte
//                   and ((u & 0x3F) | 0x80) << 8 in the high one, which in
//                   memory order is lead, trail: 32 bytes;
// and stops at any other block.  After the blocks, runs of 8 ASCII units
// (packed into the low half of a vector) take what is left of the text.
#include <emmintrin.h>

#include "utf8/kernel.h"

namespace utf8 {
namespace {

struct Block16 {
  __m128i a, b;
};

Block16 Load16(const char16_t* units) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(units)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8))};
}

// One bit per unit of the block where (unit & mask) == value.
unsigned Match16(Block16 v, int mask, int value) {
  __m128i m = _mm_set1_epi16(static_cast<short>(mask));
  __m128i x = _mm_set1_epi16(static_cast<short>(value));
  __m128i a = _mm_cmpeq_epi16(_mm_and_si128(v.a, m), x);
  __m128i b = _mm_cmpeq_epi16(_mm_and_si128(v.b, m), x);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// Eight units as bytes in the low half of *packed; true when all were
// ASCII but NUL.  For what is left of a text after its whole blocks.
bool Ascii8(const char16_t* units, __m128i* packed) {
  __m128i zero = _mm_setzero_si128();
  *packed = _mm_packus_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(units)), zero);
  return (_mm_movemask_epi8(_mm_cmpgt_epi8(*packed, zero)) & 0xFF) == 0xFF;
}

void SizeAscii8(const char16_t* text, size_t length, size_t* k, size_t* n) {
  __m128i packed;
  while (length - *k >= 8 && Ascii8(text + *k, &packed)) {
    *k += 8;
    *n += 8;
  }
}

void EncodeAscii8(const char16_t* text, size_t length, size_t* k, char* out,
                  size_t capacity, size_t* w) {
  __m128i packed;
  while (length - *k >= 8 && capacity - *w >= 8 && Ascii8(text + *k, &packed)) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + *w), packed);
    *k += 8;
    *w += 8;
  }
}

// NUL or surrogate anywhere in the block.
bool NeedsCare16(Block16 v) {
  return (Match16(v, 0xFFFF, 0) | Match16(v, 0xF800, 0xD800)) != 0;
}

void SizeBlocksSse2(const char16_t* text, size_t length, size_t* i,
                    size_t* bytes) {
  for (; *i + kBlockUnits <= length; *i += kBlockUnits) {
    Block16 v = Load16(text + *i);
    if (NeedsCare16(v))
      break;
    unsigned one_byte = Match16(v, 0xFF80, 0);
    unsigned up_to_two = Match16(v, 0xF800, 0);
    // 1 byte, + 1 for each unit of two or three, + 1 for each of three.
    *bytes += 3 * kBlockUnits - __builtin_popcount(one_byte) -
              __builtin_popcount(up_to_two);
  }
  SizeAscii8(text, length, i, bytes);
}

// Eight units of two bytes each as 16 bytes: 110xxxxx 10xxxxxx.
__m128i TwoByteUnits(__m128i u) {
  __m128i lead = _mm_or_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0xC0));
  __m128i trail = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi16(0x3F)),
                               _mm_set1_epi16(0x80));
  return _mm_or_si128(lead, _mm_slli_epi16(trail, 8));
}

void EncodeBlocksSse2(const char16_t* text, size_t length, size_t* i, char* out,
                      size_t capacity, size_t* written) {
  for (; *i + kBlockUnits <= length && capacity - *written >= 2 * kBlockUnits;
       *i += kBlockUnits) {
    Block16 v = Load16(text + *i);
    if (NeedsCare16(v))
      break;
    unsigned one_byte = Match16(v, 0xFF80, 0);
    __m128i* to = reinterpret_cast<__m128i*>(out + *written);
    if (one_byte == 0xFFFF) {
      _mm_storeu_si128(to, _mm_packus_epi16(v.a, v.b));
      *written += kBlockUnits;
    } else if (one_byte == 0 && Match16(v, 0xF800, 0) == 0xFFFF) {
      _mm_storeu_si128(to, TwoByteUnits(v.a));
      _mm_storeu_si128(to + 1, TwoByteUnits(v.b));
      *written += 2 * kBlockUnits;
    } else {
      break;
    }
  }
  EncodeAscii8(text, length, i, out, capacity, written);
}

}  // namespace

extern const Kernel kSse2Kernel = {"sse2", kBlockUnits, SizeBlocksSse2,
                                   EncodeBlocksSse2, RunsAnywhere};

}  // namespace utf8
