// UTF-8 encoder blocks on x86-64: SSE2, which every such processor has,
// and AVX2 where the processor has it, chosen once at run time.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "platform/utf8_blocks.h"

namespace utf8 {
namespace blocks {
namespace {

// SSE2: 16 units as two vectors of 8.  Sizing
// counts the units of two and three bytes; encoding takes blocks that are
// all ASCII or all of two bytes.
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
  for (; *i + kUnits <= length; *i += kUnits) {
    Block16 v = Load16(text + *i);
    if (NeedsCare16(v))
      break;
    unsigned one_byte = Match16(v, 0xFF80, 0);
    unsigned up_to_two = Match16(v, 0xF800, 0);
    // 1 byte, + 1 for each unit of two or three, + 1 for each of three.
    *bytes += 3 * kUnits - __builtin_popcount(one_byte) -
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
  for (; *i + kUnits <= length && capacity - *written >= 2 * kUnits;
       *i += kUnits) {
    Block16 v = Load16(text + *i);
    if (NeedsCare16(v))
      break;
    unsigned one_byte = Match16(v, 0xFF80, 0);
    __m128i* to = reinterpret_cast<__m128i*>(out + *written);
    if (one_byte == 0xFFFF) {
      _mm_storeu_si128(to, _mm_packus_epi16(v.a, v.b));
      *written += kUnits;
    } else if (one_byte == 0 && Match16(v, 0xF800, 0) == 0xFFFF) {
      _mm_storeu_si128(to, TwoByteUnits(v.a));
      _mm_storeu_si128(to + 1, TwoByteUnits(v.b));
      *written += 2 * kUnits;
    } else {
      break;
    }
  }
  EncodeAscii8(text, length, i, out, capacity, written);
}

// AVX2, where the processor has it: 16 units in one vector; blocks that mix
// units of one and two bytes are packed with a byte shuffle per 8 units.

// For each set of the 8 units of one half that are ASCII (bit k: unit k),
// the shuffle that keeps both bytes of the others and the first of those.
struct PackTable {
  std::array<std::array<uint8_t, 16>, 256> shuffle;
  std::array<uint8_t, 256> size;
};

constexpr PackTable MakePackTable() {
  PackTable table{};
  for (unsigned ascii = 0; ascii < 256; ++ascii) {
    unsigned n = 0;
    for (unsigned k = 0; k < 8; ++k) {
      table.shuffle[ascii][n++] = static_cast<uint8_t>(2 * k);
      if ((ascii & (1u << k)) == 0)
        table.shuffle[ascii][n++] = static_cast<uint8_t>(2 * k + 1);
    }
    table.size[ascii] = static_cast<uint8_t>(n);
    for (; n < 16; ++n)
      table.shuffle[ascii][n] = 0x80;  // zero
  }
  return table;
}

constexpr PackTable kPackTable = MakePackTable();

#define RANDECHO_AVX2 __attribute__((target("avx2")))

RANDECHO_AVX2 __m256i Load256(const char16_t* units) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units));
}

RANDECHO_AVX2 __m256i Splat(int unit) {
  return _mm256_set1_epi16(static_cast<short>(unit));
}

// 32 units as bytes, in lane order (a unit above 0xFF gives 0xFF, one
// above 0x7FFF gives 0); true in *plain when all were ASCII but NUL.
RANDECHO_AVX2 __m256i Pack32(const char16_t* units, bool* plain) {
  __m256i packed = _mm256_packus_epi16(Load256(units), Load256(units + 16));
  *plain = _mm256_movemask_epi8(
               _mm256_cmpgt_epi8(packed, _mm256_setzero_si256())) == -1;
  return packed;
}

// The 16 units of `v` sorted out: -1 in a lane of *one_byte where the unit
// is ASCII, of *up_to_two where it takes at most two bytes; false when the
// block holds a NUL or a surrogate.
RANDECHO_AVX2 bool Classify16(__m256i v, __m256i* one_byte,
                              __m256i* up_to_two) {
  __m256i zero = _mm256_setzero_si256();
  __m256i top = _mm256_and_si256(v, Splat(0xF800));
  __m256i care = _mm256_or_si256(_mm256_cmpeq_epi16(v, zero),
                                 _mm256_cmpeq_epi16(top, Splat(0xD800)));
  *one_byte = _mm256_cmpeq_epi16(_mm256_and_si256(v, Splat(0xFF80)), zero);
  *up_to_two = _mm256_cmpeq_epi16(top, zero);
  return _mm256_testz_si256(care, care);
}

RANDECHO_AVX2 void SizeBlocksAvx2(const char16_t* text, size_t length,
                                  size_t* i, size_t* bytes) {
  size_t k = *i, n = *bytes;
  bool plain = true;
  while (k + 2 * kUnits <= length && (Pack32(text + k, &plain), plain)) {
    k += 2 * kUnits;
    n += 2 * kUnits;
  }
  // Each block adds 3 bytes a unit, less one for each unit of at most two
  // bytes and one more for each ASCII unit: the lanes of `fewer` count
  // those down (-1 each), up to 2 a block, so a run stops before they can
  // overflow.
  const size_t kMostBlocks = 16000;
  __m256i fewer = _mm256_setzero_si256();
  size_t blocks = 0;
  for (; k + kUnits <= length && blocks < kMostBlocks; k += kUnits, ++blocks) {
    __m256i one_byte, up_to_two;
    if (!Classify16(Load256(text + k), &one_byte, &up_to_two))
      break;
    fewer = _mm256_add_epi16(fewer, _mm256_add_epi16(one_byte, up_to_two));
  }
  // Sum the 16 lanes (each between -32000 and 0) as 32-bit numbers.
  __m256i pairs = _mm256_madd_epi16(fewer, Splat(1));
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(pairs),
                              _mm256_extracti128_si256(pairs, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  n += 3 * kUnits * blocks +
       static_cast<size_t>(static_cast<ptrdiff_t>(_mm_cvtsi128_si32(sum)));
  SizeAscii8(text, length, &k, &n);
  *i = k;
  *bytes = n;
}

// Eight units of one or two bytes (bit k of `ascii`: unit k is ASCII), both
// bytes of each as in `both`, to out; returns the bytes written.  Writes 16
// bytes whatever their number.
RANDECHO_AVX2 size_t PackHalf(__m128i both, unsigned ascii, char* out) {
  __m128i shuffle = _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(kPackTable.shuffle[ascii].data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(both, shuffle));
  return kPackTable.size[ascii];
}

RANDECHO_AVX2 void EncodeBlocksAvx2(const char16_t* text, size_t length,
                                    size_t* i, char* out, size_t capacity,
                                    size_t* written) {
  size_t k = *i, w = *written;
  // ASCII, 32 units at a time: a byte for a unit, so the room left in `out`
  // bounds the units as well.
  size_t end = capacity - w < length - k ? k + (capacity - w) : length;
  while (k + 2 * kUnits <= end) {
    bool plain;
    __m256i packed = Pack32(text + k, &plain);
    if (!plain)
      break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w),
                        _mm256_permute4x64_epi64(packed, 0xD8));
    k += 2 * kUnits;
    w += 2 * kUnits;
  }
  // Then 16 units of one or two bytes at a time: both bytes of each unit,
  // 110xxxxx 10xxxxxx or the ASCII unit itself, packed by a shuffle.
  for (; k + kUnits <= length && capacity - w >= 2 * kUnits; k += kUnits) {
    __m256i v = Load256(text + k);
    __m256i one_byte, up_to_two;
    if (!Classify16(v, &one_byte, &up_to_two) ||
        _mm256_movemask_epi8(up_to_two) != -1)
      break;
    __m256i lead = _mm256_or_si256(_mm256_srli_epi16(v, 6), Splat(0xC0));
    __m256i trail =
        _mm256_or_si256(_mm256_and_si256(v, Splat(0x3F)), Splat(0x80));
    __m256i two = _mm256_or_si256(lead, _mm256_slli_epi16(trail, 8));
    __m256i both = _mm256_blendv_epi8(two, v, one_byte);
    __m128i mask = _mm_packs_epi16(_mm256_castsi256_si128(one_byte),
                                   _mm256_extracti128_si256(one_byte, 1));
    unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(mask));
    w += PackHalf(_mm256_castsi256_si128(both), ascii & 0xFF, out + w);
    w += PackHalf(_mm256_extracti128_si256(both, 1), ascii >> 8, out + w);
  }
  EncodeAscii8(text, length, &k, out, capacity, &w);
  *i = k;
  *written = w;
}

typedef void SizeFunction(const char16_t* text, size_t length, size_t* i,
                          size_t* bytes);
typedef void EncodeFunction(const char16_t* text, size_t length, size_t* i,
                            char* out, size_t capacity, size_t* written);

struct Functions {
  SizeFunction* size;
  EncodeFunction* encode;
};

const Functions& Chosen() {
  static const Functions chosen =
      __builtin_cpu_supports("avx2")
          ? Functions{SizeBlocksAvx2, EncodeBlocksAvx2}
          : Functions{SizeBlocksSse2, EncodeBlocksSse2};
  return chosen;
}

}  // namespace

// The block functions end in runs of eight ASCII units.
const size_t kMinUnits = 8;

void Size(const char16_t* text, size_t length, size_t* i, size_t* bytes) {
  Chosen().size(text, length, i, bytes);
}

void Encode(const char16_t* text, size_t length, size_t* i, char* out,
            size_t capacity, size_t* written) {
  Chosen().encode(text, length, i, out, capacity, written);
}

}  // namespace blocks
}  // namespace utf8
