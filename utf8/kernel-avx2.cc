// The AVX2 kernel, where the processor has AVX2 (and POPCNT).
//
// ASCII: runs go 128 units a step (four _mm256_packus_epi16, whose lanes
// come out as [a0..7 b0..7 | a8..15 b8..15], put in order again by
// _mm256_permute4x64_epi64(_, 0xD8)), then 16. The last units of a text,
// fewer than 16, go as the 16 that end it, their bytes written again over
// the same places: nothing outside the text is read.
//
// Other text goes out of line, two blocks (32 units, vectors a and b) a
// step, and stops at a NUL or at a surrogate that is not half of a pair
// within the step (a high half in the last lane is left to the next step,
// whose first lane then holds its low half):
//   sizing: where every unit takes one byte or two (max(u - 1) over the
//     units is below 0x7FF, so neither 0 nor a unit of three bytes), the
//     bytes are 32 + the number of wide units, whose bit 7 survives
//     _mm256_packus_epi16 into _mm256_movemask_epi8; 64 units a step when
//     four blocks qualify.  The same where units of one or two bytes are
//     mixed with halves of surrogate pairs (HalvesOnly), each half two of
//     its character's four bytes: emoji and other characters beyond
//     U+FFFF, in a loop of their own.  Units of three bytes only: 96.
//     Otherwise each
//     lane counts down from 3 bytes a unit: -1 for a unit of at most two
//     bytes (u & 0xF800 == 0) or half of a pair, -1 more for ASCII
//     (u & 0xFF80 == 0), summed once at the end (_mm256_madd_epi16);
//   encoding, one or two bytes a unit: each unit becomes both of its
//     bytes, [110yyyyy 10xxxxxx] = (u >> 6) | 0xC0 in the low byte,
//     (u & 0x3F) | 0x80 in the high one, or the ASCII unit itself; a byte
//     shuffle per half of 8 units keeps the low byte of each and the high
//     byte of the wide ones (kPackings, built at compile time: 256
//     shuffles of 16 bytes and their sizes, 8 KiB);
//   encoding, one or two bytes a unit and halves of pairs: the same, a
//     half's two bytes worked out from it and, for a low half, from the
//     high half before it (the layouts at HalvesBytes), in a loop of its
//     own;
//   encoding, units of up to three bytes and pairs: each unit to a 32-bit
//     lane with its bytes in memory order (the layouts at
//     EncodeThreeBytes8), each group of four lanes compressed by a byte
//     shuffle (kCompressions: 256 of them, 8 KiB); three bytes a unit
//     only, one fixed shuffle drops every fourth byte.
// The last units of a text go as the pair of blocks that ends with them,
// spaces in the lanes before them (kLastLanes picks the lanes), by way of
// a buffer on the stack when the room left is short.
#include <immintrin.h>
// The C library's view of the processor, read at its start: no CPUID of
// our own at start-up.  Its header spells its Boolean _Bool, which C++
// compilers other than GCC do not know.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool

#include <array>
#include <cstdint>
#include <cstring>

#include "utf8/kernel.h"

namespace utf8 {
namespace {

// A byte shuffle that keeps the first bytes of each element of a vector
// of 16 (0x80 zeroes the rest), and the number it keeps, side by side: one
// index reaches both.
struct Selection {
  alignas(16) std::array<uint8_t, 16> shuffle;
  size_t size;
};

// For each index, the selection that keeps kept(index, k) bytes of
// element k, elements of `width` bytes.
constexpr std::array<Selection, 256> MakeSelections(
    unsigned width, unsigned (*kept)(unsigned index, unsigned k)) {
  std::array<Selection, 256> selections{};
  for (unsigned index = 0; index < 256; ++index) {
    Selection& selection = selections[index];
    unsigned n = 0;
    for (unsigned k = 0; k < 16 / width; ++k)
      for (unsigned b = 0; b < kept(index, k); ++b)
        selection.shuffle[n++] = static_cast<uint8_t>(width * k + b);
    selection.size = n;
    for (; n < 16; ++n)
      selection.shuffle[n] = 0x80;
  }
  return selections;
}

// Packing: 8 units as both of their bytes; bit k of the index: unit k
// takes two, else one.
constexpr unsigned PackedBytes(unsigned wide, unsigned k) {
  return 1 + ((wide >> k) & 1);
}

constexpr std::array<Selection, 256> kPackings = MakeSelections(2, PackedBytes);

// kLastLanes + count: -1 in the last `count` of 16 lanes, 0 in the others.
const int16_t kLastLanes[2 * kBlockUnits] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The place of a run of pairs of blocks in the text and in its bytes (in
// `out`, or counted).  Loops keep their own copies: a store to `out` (a
// char may alias anything) could change a variable whose address has
// escaped, which would then be read again after every store.
struct Cursor {
  size_t k, w;  // the next unit to take, the bytes so far
};

#define RANDECHO_AVX2 __attribute__((target("avx2,popcnt")))

// Stores the bytes of `v` that `selection` keeps to `out`; returns their
// number.  Writes 16 bytes whatever their number.
RANDECHO_AVX2 size_t StoreSelected(__m128i v, const Selection& selection,
                                   char* out) {
  __m128i shuffle = _mm_load_si128(
      reinterpret_cast<const __m128i*>(selection.shuffle.data()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(v, shuffle));
  return selection.size;
}

RANDECHO_AVX2 __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

RANDECHO_AVX2 __m256i Splat(int unit) {
  return _mm256_set1_epi16(static_cast<short>(unit));
}

// The `count` (1 to 16) units before text[end], end >= 16, in the last
// lanes, spaces in the lanes before them.
RANDECHO_AVX2 __m256i LoadLast(const char16_t* text, size_t end, size_t count) {
  return _mm256_blendv_epi8(Splat(' '), Load256(text + end - kBlockUnits),
                            Load256(kLastLanes + count));
}

// The last units from text[k] on, as many as a pair of blocks holds, as
// the pair that ends with them: spaces in the lanes before them.  Fewer
// when such a pair would start before the text.  Returns the units taken.
RANDECHO_AVX2 size_t LoadEndingPair(const char16_t* text, size_t k,
                                    size_t length, __m256i* a, __m256i* b) {
  size_t count = length - k < 2 * kBlockUnits ? length - k : 2 * kBlockUnits;
  if (count > kBlockUnits && k + count < 2 * kBlockUnits)
    count = kBlockUnits;
  *a = count > kBlockUnits
           ? LoadLast(text, k + count - kBlockUnits, count - kBlockUnits)
           : Splat(' ');
  *b = LoadLast(text, k + count, count < kBlockUnits ? count : kBlockUnits);
  return count;
}

// Up to 128 bytes, in as few moves as their number allows.
void CopySmall(char* to, const char* from, size_t n) {
  if (n >= 64) {
    std::memcpy(to, from, 64);
    std::memcpy(to + n - 64, from + n - 64, 64);
  } else if (n >= 32) {
    std::memcpy(to, from, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t k = 0; k < n; ++k)
      to[k] = from[k];
  }
}

// 128 units as bytes in packed[0..3], in lane order (a unit above 0xFF
// gives 0xFF, one above 0x7FFF gives 0); true when all were ASCII but NUL.
RANDECHO_AVX2 bool Ascii128(const char16_t* units, __m256i packed[4]) {
  for (int k = 0; k < 4; ++k)
    packed[k] = _mm256_packus_epi16(Load256(units + 32 * k),
                                    Load256(units + 32 * k + 16));
  __m256i least = _mm256_min_epi8(_mm256_min_epi8(packed[0], packed[1]),
                                  _mm256_min_epi8(packed[2], packed[3]));
  return _mm256_movemask_epi8(
             _mm256_cmpgt_epi8(least, _mm256_setzero_si256())) == -1;
}

// 16 units as bytes in *packed; true when all were ASCII but NUL.
RANDECHO_AVX2 bool Ascii16(const char16_t* units, __m128i* packed) {
  *packed = _mm_packus_epi16(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(units)),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8)));
  return _mm_movemask_epi8(_mm_cmpgt_epi8(*packed, _mm_setzero_si128())) ==
         0xFFFF;
}

// Each lane one unit on in the pair of blocks (a, b): lane i of *next_a
// is unit i + 1 of the pair, and so on; the last lane of *next_b is 0.
//   permute2x128(a, b, 0x21) = [a.hi | b.lo], and alignr by 2 bytes takes
//   lane by lane the units from one on of [y : x]:
//   [a1..a7 a8 | a9..a15 b0]
RANDECHO_AVX2 void NextUnits(__m256i a, __m256i b, __m256i* next_a,
                             __m256i* next_b) {
  *next_a = _mm256_alignr_epi8(_mm256_permute2x128_si256(a, b, 0x21), a, 2);
  *next_b = _mm256_alignr_epi8(_mm256_permute2x128_si256(b, b, 0x81), b, 2);
}

// -1 in the lanes whose unit's top six bits are those of `top`: 0xD800
// (110110..) high surrogates, 0xDC00 (110111..) low ones.
RANDECHO_AVX2 __m256i Surrogates(__m256i v, int top) {
  return _mm256_cmpeq_epi16(_mm256_srli_epi16(v, 10), Splat(top >> 10));
}

// A NUL, or a surrogate that is not half of a pair within the blocks (a
// high one not followed by a low one, a low one not after a high one, an
// escaped byte): the unit-by-unit code takes such blocks.
RANDECHO_AVX2 bool HasSurrogates(__m256i a, __m256i b) {
  __m256i any = _mm256_or_si256(
      _mm256_cmpeq_epi16(_mm256_and_si256(a, Splat(0xF800)), Splat(0xD800)),
      _mm256_cmpeq_epi16(_mm256_and_si256(b, Splat(0xF800)), Splat(0xD800)));
  return !_mm256_testz_si256(any, any);
}

// (`surrogates`: what HasSurrogates tells of the blocks.)
RANDECHO_AVX2 __attribute__((always_inline)) inline bool NeedsCare(
    __m256i a, __m256i b, bool surrogates) {
  if (!surrogates) {
    __m256i nul =
        _mm256_cmpeq_epi16(_mm256_min_epu16(a, b), _mm256_setzero_si256());
    return !_mm256_testz_si256(nul, nul);
  }
  __m256i high_a = Surrogates(a, 0xD800), high_b = Surrogates(b, 0xD800);
  __m256i low_a = Surrogates(a, 0xDC00), low_b = Surrogates(b, 0xDC00);
  __m256i next_low_a, next_low_b;
  NextUnits(low_a, low_b, &next_low_a, &next_low_b);
  __m256i care = _mm256_or_si256(
      _mm256_cmpeq_epi16(_mm256_min_epu16(a, b), _mm256_setzero_si256()),
      _mm256_or_si256(_mm256_xor_si256(high_a, next_low_a),
                      _mm256_xor_si256(high_b, next_low_b)));
  return !_mm256_testz_si256(care, care) ||
         (_mm256_movemask_epi8(low_a) & 1) != 0;
}

// The units of the pair (a, *b) that a step takes: all 32, or 31 when the
// last is the high half of a surrogate pair, whose low half is in the next
// pair; that lane becomes a space, one byte, which the step does not
// count.
RANDECHO_AVX2 size_t UnitsTaken(__m256i* b) {
  if ((_mm256_extract_epi16(*b, 15) & 0xFC00) != 0xD800)
    return 2 * kBlockUnits;
  *b = _mm256_insert_epi16(*b, ' ', 15);
  return 2 * kBlockUnits - 1;
}

// A unit's bytes are 3, less one when it takes at most two or is half of
// a surrogate pair, and one more when it is ASCII: the lanes of *fewer
// count those ones down, -1 each.  False, counting nothing, when the
// blocks need care.

RANDECHO_AVX2 bool CountBlocks(__m256i a, __m256i b, bool surrogates,
                               __m256i* fewer) {
  if (NeedsCare(a, b, surrogates))
    return false;
  __m256i zero = _mm256_setzero_si256();
  __m256i top_a = _mm256_and_si256(a, Splat(0xF800));
  __m256i top_b = _mm256_and_si256(b, Splat(0xF800));
  __m256i a_fewer = _mm256_add_epi16(
      _mm256_or_si256(_mm256_cmpeq_epi16(top_a, zero),
                      _mm256_cmpeq_epi16(top_a, Splat(0xD800))),
      _mm256_cmpeq_epi16(_mm256_and_si256(a, Splat(0xFF80)), zero));
  __m256i b_fewer = _mm256_add_epi16(
      _mm256_or_si256(_mm256_cmpeq_epi16(top_b, zero),
                      _mm256_cmpeq_epi16(top_b, Splat(0xD800))),
      _mm256_cmpeq_epi16(_mm256_and_si256(b, Splat(0xFF80)), zero));
  *fewer = _mm256_add_epi16(*fewer, _mm256_add_epi16(a_fewer, b_fewer));
  return true;
}

// Lane by lane, the larger unit less one: 0 wraps around to the largest.
RANDECHO_AVX2 __m256i MostLessOne(__m256i a, __m256i b) {
  __m256i ones = Splat(-1);
  return _mm256_max_epu16(_mm256_add_epi16(a, ones), _mm256_add_epi16(b, ones));
}

// All units whose MostLessOne is `most` take one byte or two: none is 0 or
// above 0x7FF.
RANDECHO_AVX2 bool OneOrTwoBytes(__m256i most) {
  __m256i over = _mm256_subs_epu16(most, Splat(0x7FE));
  return _mm256_testz_si256(over, over);
}

RANDECHO_AVX2 bool OneOrTwoBytes(__m256i a, __m256i b) {
  return OneOrTwoBytes(MostLessOne(a, b));
}

// Bit 7 of each byte of the result: the unit it comes from is not ASCII
// (units of OneOrTwoBytes); bytes 0-7 and 16-23 hold a's units, 8-15 and
// 24-31 b's.
RANDECHO_AVX2 unsigned WideUnits(__m256i a, __m256i b) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packus_epi16(a, b)));
}

// The bytes of the 64 units at `units` when all take one byte or two, or
// else 0.
RANDECHO_AVX2 size_t OneOrTwoBytesSize64(const char16_t* units) {
  __m256i a = Load256(units), b = Load256(units + 16);
  __m256i c = Load256(units + 32), d = Load256(units + 48);
  if (!OneOrTwoBytes(_mm256_max_epu16(MostLessOne(a, b), MostLessOne(c, d))))
    return 0;
  uint64_t wide = WideUnits(a, b) | uint64_t{WideUnits(c, d)} << 32;
  return 64 + static_cast<size_t>(__builtin_popcountll(wide));
}

// The lanes of the pair (a, b) one unit back: lane i of *prev_a is unit
// i - 1 of the pair, lane 0 is 0.
//   permute2x128(a, a, 0x08) = [0 | a.lo], permute2x128(a, b, 0x21) =
//   [a.hi | b.lo], and alignr by 14 bytes takes lane by lane the last
//   unit of y, then the units of x but its last: [0 a0..a6 | a7 a8..a14]
RANDECHO_AVX2 void PreviousUnits(__m256i a, __m256i b, __m256i* prev_a,
                                 __m256i* prev_b) {
  *prev_a = _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 14);
  *prev_b = _mm256_alignr_epi8(b, _mm256_permute2x128_si256(a, b, 0x21), 14);
}

// The surrogate halves of a pair of blocks: -1 in the lanes of high
// halves, of low halves (Surrogates).
struct Halves {
  __m256i high_a, high_b, low_a, low_b;
  __m256i prev_a, prev_b;  // PreviousUnits of the pair
};

// True when every unit of the pair (a, b) takes one byte or two or is half
// of a surrogate pair within it, and its halves in *halves.
//   Every low half follows a high one: the low lanes are those whose
//   previous unit is a high half.  Every other unit less one is at most
//   0x7FE: neither 0 nor a unit of three bytes.  A high half in the last
//   lane passes: its low half is in what follows (see EndsWithHigh).
RANDECHO_AVX2 __attribute__((always_inline)) inline bool HalvesOnly(
    __m256i a, __m256i b, Halves* halves) {
  PreviousUnits(a, b, &halves->prev_a, &halves->prev_b);
  halves->high_a = Surrogates(a, 0xD800);
  halves->high_b = Surrogates(b, 0xD800);
  halves->low_a = Surrogates(a, 0xDC00);
  halves->low_b = Surrogates(b, 0xDC00);
  __m256i after_high_a = Surrogates(halves->prev_a, 0xD800);
  __m256i after_high_b = Surrogates(halves->prev_b, 0xD800);
  __m256i ones = Splat(-1);
  __m256i others = _mm256_max_epu16(
      _mm256_andnot_si256(_mm256_or_si256(halves->high_a, halves->low_a),
                          _mm256_add_epi16(a, ones)),
      _mm256_andnot_si256(_mm256_or_si256(halves->high_b, halves->low_b),
                          _mm256_add_epi16(b, ones)));
  __m256i bad = _mm256_or_si256(
      _mm256_subs_epu16(others, Splat(0x7FE)),
      _mm256_or_si256(_mm256_xor_si256(halves->low_a, after_high_a),
                      _mm256_xor_si256(halves->low_b, after_high_b)));
  return _mm256_testz_si256(bad, bad);
}

// True when the last lane of a pair of HalvesOnly holds a high half.
RANDECHO_AVX2 bool EndsWithHigh(const Halves& halves) {
  return _mm256_movemask_epi8(halves.high_b) < 0;
}

// True when the unit is the high half of a surrogate pair.
bool IsHigh(char16_t unit) { return (unit & 0xFC00) == 0xD800; }

// Bit 7 of each byte: the unit it comes from is not ASCII, for any unit
// (bytes in the order of WideUnits).  _mm256_packus_epi16 gives 0x80 and
// above for 0x0080..0x7FFF, _mm256_packs_epi16 0x80 for 0x8000 and above.
RANDECHO_AVX2 unsigned NotAscii(__m256i a, __m256i b) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_packus_epi16(a, b), _mm256_packs_epi16(a, b))));
}

// True when every unit of the pair takes three bytes: none below U+0800,
// none a surrogate (which HasSurrogates tells).
RANDECHO_AVX2 bool AllThreeBytes(__m256i a, __m256i b) {
  __m256i below = _mm256_cmpeq_epi16(
      _mm256_and_si256(_mm256_min_epu16(a, b), Splat(0xF800)),
      _mm256_setzero_si256());
  return _mm256_testz_si256(below, below);
}

// True when the last units of the text, from text[k] on, fewer than a pair,
// are in a pair that ends the text, (a, b), whose units all take three
// bytes: they go as that pair, three bytes a unit, less those before them.
// (Spaces before them, as LoadEndingPair has it, would make the pair one
// of mixed sizes.)
RANDECHO_AVX2 bool EndsWithThreeByteUnits(const char16_t* text, size_t k,
                                          size_t length, __m256i* a,
                                          __m256i* b) {
  if (k >= length || length - k >= 2 * kBlockUnits ||
      length < 2 * kBlockUnits)
    return false;
  *a = Load256(text + length - 2 * kBlockUnits);
  *b = Load256(text + length - kBlockUnits);
  return !HasSurrogates(*a, *b) && AllThreeBytes(*a, *b);
}

// Pairs of blocks of HalvesOnly from text[at->k] on, up to text[stop], their
// bytes added to at->w; as EncodeHalvesRun.
RANDECHO_AVX2 __attribute__((noinline)) void SizeHalvesRun(
    const char16_t* text, size_t stop, Cursor* at) {
  size_t k = at->k, n = at->w;
  while (k + 2 * kBlockUnits <= stop) {
    __m256i a = Load256(text + k), b = Load256(text + k + kBlockUnits);
    Halves halves;
    if (!HalvesOnly(a, b, &halves))
      break;
    bool cut = IsHigh(text[k + 2 * kBlockUnits - 1]);
    n += 2 * kBlockUnits +
         static_cast<unsigned>(__builtin_popcount(NotAscii(a, b))) - 2 * cut;
    k += 2 * kBlockUnits - cut;
  }
  *at = {k, n};
}

// Adds the bytes of a pair of blocks to *n, less what CountBlocks counts
// down when a unit takes three (`surrogates`: HasSurrogates of the pair,
// or true).  False, adding nothing, when the blocks need care.  (Inline
// in each loop, as EncodeBlocks.)
RANDECHO_AVX2 __attribute__((always_inline)) inline bool SizeBlocks(
    __m256i a, __m256i b, bool surrogates, size_t* n, __m256i* fewer) {
  if (!surrogates) {
    if (AllThreeBytes(a, b)) {
      *n += 3 * 2 * kBlockUnits;
      return true;
    }
    if (OneOrTwoBytes(a, b)) {
      *n += 2 * kBlockUnits +
            static_cast<unsigned>(__builtin_popcount(WideUnits(a, b)));
      return true;
    }
  } else if (Halves halves; HalvesOnly(a, b, &halves) && !EndsWithHigh(halves)) {
    *n += 2 * kBlockUnits +
          static_cast<unsigned>(__builtin_popcount(NotAscii(a, b)));
    return true;
  }
  if (!CountBlocks(a, b, surrogates, fewer))
    return false;
  *n += 3 * 2 * kBlockUnits;
  return true;
}

// The 16 lanes, each between -32768 and 0, summed.
RANDECHO_AVX2 ptrdiff_t SumLanes(__m256i lanes) {
  __m256i pairs = _mm256_madd_epi16(lanes, Splat(1));
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(pairs),
                              _mm256_extracti128_si256(pairs, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

// Text beyond ASCII, from text[*i] on.  Out of line: plain ASCII, the
// common case, needs none of its registers.
RANDECHO_AVX2 __attribute__((noinline)) void SizeMixedAvx2(const char16_t* text,
                                                           size_t length,
                                                           size_t* i,
                                                           size_t* bytes) {
  size_t k = *i, n = *bytes;
  // A lane counts down by 4 a pair at most: a run of pairs stops before it
  // could overflow.
  const size_t kMostUnits = 2 * kBlockUnits * 8000;
  size_t stop = length - k > kMostUnits ? k + kMostUnits : length;
  __m256i fewer = _mm256_setzero_si256();
  for (size_t size; k + 64 <= stop && (size = OneOrTwoBytesSize64(text + k));
       k += 64)
    n += size;
  while (k + 2 * kBlockUnits <= stop) {
    __m256i a = Load256(text + k), b = Load256(text + k + kBlockUnits);
    bool surrogates = HasSurrogates(a, b);
    if (surrogates) {
      Cursor at = {k, n};
      SizeHalvesRun(text, stop, &at);
      if (at.k != k) {
        k = at.k;
        n = at.w;
        continue;
      }
    }
    size_t units = UnitsTaken(&b);
    if (!SizeBlocks(a, b, surrogates, &n, &fewer))
      break;
    n -= 2 * kBlockUnits - units;
    k += units;
  }
  // The last units, fewer than a pair, made up to one by spaces: a byte
  // each.  (Two steps when such a pair would start before the text.)
  while (k < length && length - k < 2 * kBlockUnits) {
    __m256i a, b;
    size_t count = LoadEndingPair(text, k, length, &a, &b);
    bool surrogates = HasSurrogates(a, b);
    __m256i last_a, last_b;
    if (!surrogates && !OneOrTwoBytes(a, b) &&
        EndsWithThreeByteUnits(text, k, length, &last_a, &last_b)) {
      n += 3 * count;
      k = length;
      break;
    }
    if (!SizeBlocks(a, b, surrogates, &n, &fewer))
      break;
    n -= 2 * kBlockUnits - count;
    k += count;
  }
  if (!_mm256_testz_si256(fewer, fewer))
    n += static_cast<size_t>(SumLanes(fewer));
  *i = k;
  *bytes = n;
}

RANDECHO_AVX2 void SizeBlocksAvx2(const char16_t* text, size_t length,
                                  size_t* i, size_t* bytes) {
  size_t k = *i, n = *bytes;
  __m256i run[4];
  __m128i packed;
  while (k + 128 <= length && Ascii128(text + k, run)) {
    k += 128;
    n += 128;
  }
  while (k + kBlockUnits <= length && Ascii16(text + k, &packed)) {
    k += kBlockUnits;
    n += kBlockUnits;
  }
  if (k < length && length - k < kBlockUnits &&
      Ascii16(text + length - kBlockUnits, &packed)) {
    n += length - k;
    k = length;
  }
  *i = k;
  *bytes = n;
  if (k < length)
    SizeMixedAvx2(text, length, i, bytes);
}

// Both bytes of each unit of a block of OneOrTwoBytes: 110xxxxx 10xxxxxx,
// or the ASCII unit itself.
RANDECHO_AVX2 __m256i BothBytes(__m256i v) {
  __m256i two = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi16(v, 6),
                      _mm256_slli_epi16(_mm256_and_si256(v, Splat(0x3F)), 8)),
      Splat(0x80C0));
  return _mm256_blendv_epi8(v, two, _mm256_cmpgt_epi16(v, Splat(0x7F)));
}

// Both bytes of each unit of a pair of blocks in its lanes (both_a,
// both_b), packed to `out`, which has room for 64 bytes whatever they
// need: the first byte of a unit whose bit of `wide` (in the order of
// WideUnits) is clear, both of the others.  Returns their number.
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t StorePacked(
    __m256i both_a, __m256i both_b, unsigned wide, char* out) {
  size_t n = StoreSelected(_mm256_castsi256_si128(both_a),
                           kPackings[wide & 0xFF], out);
  n += StoreSelected(_mm256_extracti128_si256(both_a, 1),
                     kPackings[(wide >> 16) & 0xFF], out + n);
  n += StoreSelected(_mm256_castsi256_si128(both_b),
                     kPackings[(wide >> 8) & 0xFF], out + n);
  return n + StoreSelected(_mm256_extracti128_si256(both_b, 1),
                           kPackings[wide >> 24], out + n);
}

// A pair of blocks of OneOrTwoBytes to `out`, which has room for 64 bytes
// whatever they need; returns their bytes.  (Inline in each loop: a call
// would cost the loop more than the function's size.)
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t EncodeBlocks(
    __m256i a, __m256i b, char* out) {
  return StorePacked(BothBytes(a), BothBytes(b), WideUnits(a, b), out);
}

// Both bytes of each unit of a block of HalvesOnly (`prev`: the unit
// before each), or the ASCII unit itself.  Two bytes carry 12 bits w of a
// unit, the first byte 0x80 | w >> 6 (the rest of its marker and the top
// of the payload), the second 0x80 | (w & 0x3F):
//   two bytes 00000yyy yyxxxxxx:  w = 0x1000 | u        [110yyyyy 10xxxxxx]
//   high half 110110ww wwzzzzyy of c = 0x10000 + (wwww zzzz yy yyyy
//     xxxxxx), c >> 10 = (u & 0x3FF) + 0x40 = uuuuu zzzz yy:
//                 w = (0x7000 + (c >> 10)) >> 2 = (u + 0x9840) >> 2
//                   (u + 0x9840 wraps around to 0x7040 + (u & 0x3FF))
//                                                 [11110uuu 10uuzzzz]
//   low half 110111yy yyxxxxxx after a high half ending in yy:
//                 w = yy << 10 | (u & 0x3FF) = (prev << 14) >> 4 | (u << 6) >> 6
//                                                 [10yyyyyy 10xxxxxx]
// and w & 0x3F to the high byte is (w << 10) >> 2.
RANDECHO_AVX2 __attribute__((always_inline)) inline __m256i HalvesBytes(
    __m256i u, __m256i prev, __m256i high, __m256i low) {
  __m256i two = _mm256_or_si256(u, Splat(0x1000));
  __m256i lead = _mm256_srli_epi16(_mm256_add_epi16(u, Splat(0x9840)), 2);
  __m256i trail =
      _mm256_or_si256(_mm256_srli_epi16(_mm256_slli_epi16(u, 6), 6),
                      _mm256_srli_epi16(_mm256_slli_epi16(prev, 14), 4));
  __m256i w =
      _mm256_blendv_epi8(_mm256_blendv_epi8(two, lead, high), trail, low);
  __m256i both = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi16(w, 6),
                      _mm256_srli_epi16(_mm256_slli_epi16(w, 10), 2)),
      Splat(0x8080));
  __m256i ascii = _mm256_cmpeq_epi16(_mm256_srli_epi16(u, 7),
                                     _mm256_setzero_si256());
  return _mm256_blendv_epi8(both, u, ascii);
}

// A pair of blocks of HalvesOnly to `out`, which has room for 64 bytes
// whatever they need; returns their bytes.
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t EncodeHalves(
    __m256i a, __m256i b, const Halves& halves, char* out) {
  return StorePacked(
      HalvesBytes(a, halves.prev_a, halves.high_a, halves.low_a),
      HalvesBytes(b, halves.prev_b, halves.high_b, halves.low_b),
      NotAscii(a, b), out);
}

// Units of up to three bytes, and surrogate pairs: each of 8 units to a
// 32-bit lane, its bytes in memory order, then each group of 4 lanes
// compressed by a byte shuffle.
//   1 byte:  [0xxxxxxx -------- -------- --------]
//   2 bytes: [110yyyyy 10xxxxxx -------- --------]
//   3 bytes: [1110zzzz 10yyyyyy 10xxxxxx --------]
// A pair [110110ww wwzzzzyy] [110111yy yyxxxxxx] is the character
// c = 0x10000 + (wwww zzzz yy yyyy xxxxxx), whose four bytes go three to
// the high half's lane and one to the low half's; with
// v = (high & 0x3FF) + 0x40 = c >> 10 (plane uuuuu, then zzzz yy):
//   high:    [11110uuu 10uuzzzz 10yyyyyy --------]  (yyyy from the next unit)
//   low:     [10xxxxxx -------- -------- --------]
// For each group, the lanes that take two bytes or more (bits 0-3) and
// those that take three (bits 4-7) index the selection of their bytes.
constexpr unsigned CompressedBytes(unsigned lanes, unsigned k) {
  return 1 + ((lanes >> k) & 1) + ((lanes >> (k + 4)) & 1);
}

constexpr std::array<Selection, 256> kCompressions =
    MakeSelections(4, CompressedBytes);

RANDECHO_AVX2 __m256i Splat32(int value) { return _mm256_set1_epi32(value); }

// Eight units of up to three bytes, or halves of pairs, to `out`, which
// has room for 28 bytes whatever they need; `next` holds the unit after
// each.  Returns their bytes.
template <bool kPairs>
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t EncodeThreeBytes8(
    __m128i units, __m128i next, char* out) {
  __m256i u = _mm256_cvtepu16_epi32(units);
  __m256i x = _mm256_or_si256(_mm256_and_si256(u, Splat32(0x3F)),
                              Splat32(0x80));  // 10xxxxxx
  __m256i y =
      _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 6), Splat32(0x3F)),
                      Splat32(0x80));  // 10yyyyyy
  __m256i two =
      _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 6), Splat32(0xC0)),
                      _mm256_slli_epi32(x, 8));
  __m256i three = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi32(u, 12), Splat32(0xE0)),
      _mm256_or_si256(_mm256_slli_epi32(y, 8), _mm256_slli_epi32(x, 16)));
  __m256i wide = _mm256_cmpgt_epi32(u, Splat32(0x7F));
  __m256i wider = _mm256_cmpgt_epi32(u, Splat32(0x7FF));
  __m256i lanes =
      _mm256_blendv_epi8(_mm256_blendv_epi8(u, two, wide), three, wider);
  if (kPairs) {
    __m256i top = _mm256_and_si256(u, Splat32(0xFC00));
    __m256i high = _mm256_cmpeq_epi32(top, Splat32(0xD800));
    __m256i low = _mm256_cmpeq_epi32(top, Splat32(0xDC00));
    __m256i v =
        _mm256_add_epi32(_mm256_and_si256(u, Splat32(0x3FF)), Splat32(0x40));
    __m256i after = _mm256_and_si256(
        _mm256_srli_epi32(_mm256_cvtepu16_epi32(next), 6), Splat32(0xF));
    __m256i lead = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(v, 8), Splat32(0xF0)),
        _mm256_slli_epi32(
            _mm256_or_si256(
                _mm256_and_si256(_mm256_srli_epi32(v, 2), Splat32(0x3F)),
                Splat32(0x80)),
            8));
    __m256i third = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(v, Splat32(3)), 4),
                        after),
        Splat32(0x80));
    __m256i four = _mm256_or_si256(lead, _mm256_slli_epi32(third, 16));
    // A high half takes three bytes as a unit of three does, a low half
    // one.
    wide = _mm256_andnot_si256(low, wide);
    wider = _mm256_andnot_si256(low, wider);
    lanes = _mm256_blendv_epi8(_mm256_blendv_epi8(lanes, four, high), x, low);
  }
  unsigned wide_bits =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(wide)));
  unsigned wider_bits =
      static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(wider)));
  unsigned low_group = (wide_bits & 0xF) | (wider_bits & 0xF) << 4;
  unsigned high_group = wide_bits >> 4 | (wider_bits >> 4) << 4;
  size_t n = StoreSelected(_mm256_castsi256_si128(lanes),
                           kCompressions[low_group], out);
  return n + StoreSelected(_mm256_extracti128_si256(lanes, 1),
                           kCompressions[high_group], out + n);
}

// A pair of blocks that needs no care to `out`, which has room for
// kPairRoom bytes whatever they need; returns their bytes.
const size_t kPairRoom = 6 * kBlockUnits + 16;

template <bool kPairs>
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t EncodeBlocks3(
    __m256i a, __m256i b, char* out) {
  __m256i next_a = a, next_b = b;
  if (kPairs)
    NextUnits(a, b, &next_a, &next_b);
  size_t n = EncodeThreeBytes8<kPairs>(_mm256_castsi256_si128(a),
                                       _mm256_castsi256_si128(next_a), out);
  n += EncodeThreeBytes8<kPairs>(_mm256_extracti128_si256(a, 1),
                                 _mm256_extracti128_si256(next_a, 1), out + n);
  n += EncodeThreeBytes8<kPairs>(_mm256_castsi256_si128(b),
                                 _mm256_castsi256_si128(next_b), out + n);
  return n + EncodeThreeBytes8<kPairs>(_mm256_extracti128_si256(b, 1),
                                       _mm256_extracti128_si256(next_b, 1),
                                       out + n);
}

// Eight units of three bytes each to `out` (24 bytes; 28 written): the
// lanes of EncodeThreeBytes8 with every fourth byte dropped by one fixed
// shuffle, [z0 y0 x0 z1 y1 x1 z2 y2 x2 z3 y3 x3] in each half.
RANDECHO_AVX2 __attribute__((always_inline)) inline void EncodeAllThree8(
    __m128i units, char* out) {
  __m256i u = _mm256_cvtepu16_epi32(units);
  __m256i x =
      _mm256_or_si256(_mm256_and_si256(u, Splat32(0x3F)), Splat32(0x80));
  __m256i y = _mm256_or_si256(
      _mm256_and_si256(_mm256_srli_epi32(u, 6), Splat32(0x3F)), Splat32(0x80));
  __m256i lanes = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi32(u, 12), Splat32(0xE0)),
      _mm256_or_si256(_mm256_slli_epi32(y, 8), _mm256_slli_epi32(x, 16)));
  const __m256i kDropFourth =
      _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m256i packed = _mm256_shuffle_epi8(lanes, kDropFourth);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12),
                   _mm256_extracti128_si256(packed, 1));
}

// The pair (a, b), which needs no care and holds a unit of three bytes or
// a surrogate pair, to `out`; returns its bytes.
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t EncodeAllThree(
    __m256i a, __m256i b, char* out) {
  EncodeAllThree8(_mm256_castsi256_si128(a), out);
  EncodeAllThree8(_mm256_extracti128_si256(a, 1), out + 24);
  EncodeAllThree8(_mm256_castsi256_si128(b), out + 48);
  EncodeAllThree8(_mm256_extracti128_si256(b, 1), out + 72);
  return 6 * kBlockUnits;
}

// (`surrogates`: what HasSurrogates tells of the pair.)
RANDECHO_AVX2 __attribute__((always_inline)) inline size_t EncodeWidePair(
    __m256i a, __m256i b, bool surrogates, char* out) {
  if (surrogates)
    return EncodeBlocks3<true>(a, b, out);
  if (!AllThreeBytes(a, b))
    return EncodeBlocks3<false>(a, b, out);
  return EncodeAllThree(a, b, out);
}

// Pairs of blocks from text[at->k] on that hold a unit of three bytes or a
// surrogate pair and need no care, to out + at->w while the room left takes
// kPairRoom; stops at a pair of one and two bytes a unit, or one that
// needs care (true then).  Out of line, as each run: a loop that shares
// a function with calls or with other loops does not keep its constants
// in registers.
RANDECHO_AVX2 __attribute__((noinline)) bool EncodeThreeByteRun(
    const char16_t* text, size_t last_k, Cursor* at, char* out,
    size_t capacity) {
  size_t k = at->k, w = at->w;
  bool care = false;
  while (k <= last_k && capacity - w >= kPairRoom) {
    __m256i a = Load256(text + k), b = Load256(text + k + kBlockUnits);
    size_t units = UnitsTaken(&b);
    bool surrogates = HasSurrogates(a, b);
    // Three bytes a unit, the usual case, needs no other check: no NUL.
    if (surrogates || !AllThreeBytes(a, b)) {
      if (OneOrTwoBytes(a, b) || (care = NeedsCare(a, b, surrogates)))
        break;
    }
    w += EncodeWidePair(a, b, surrogates, out + w) - (2 * kBlockUnits - units);
    k += units;
  }
  *at = {k, w};
  return care;
}

// Pairs of blocks of OneOrTwoBytes from text[at->k] on, to out + at->w
// while the room left takes 64 bytes.  Out of line, as EncodeThreeByteRun.
RANDECHO_AVX2 __attribute__((noinline)) void EncodeOneOrTwoByteRun(
    const char16_t* text, size_t last_k, Cursor* at, char* out,
    size_t capacity) {
  size_t k = at->k, w = at->w;
  while (k <= last_k && capacity - w >= 4 * kBlockUnits) {
    __m256i a = Load256(text + k), b = Load256(text + k + kBlockUnits);
    if (!OneOrTwoBytes(a, b))
      break;
    w += EncodeBlocks(a, b, out + w);
    k += 2 * kBlockUnits;
  }
  *at = {k, w};
}

// Pairs of blocks of HalvesOnly from text[at->k] on, to out + at->w while
// the room left takes 64 bytes.  Out of line, as EncodeThreeByteRun.
RANDECHO_AVX2 __attribute__((noinline)) void EncodeHalvesRun(
    const char16_t* text, size_t last_k, Cursor* at, char* out,
    size_t capacity) {
  size_t k = at->k, w = at->w;
  while (k <= last_k && capacity - w >= 4 * kBlockUnits) {
    __m256i a = Load256(text + k), b = Load256(text + k + kBlockUnits);
    Halves halves;
    if (!HalvesOnly(a, b, &halves))
      break;
    // A high half in the last lane gives the first two bytes of its
    // character; the next pair starts with it and writes them again.
    bool cut = IsHigh(text[k + 2 * kBlockUnits - 1]);
    w += EncodeHalves(a, b, halves, out + w) - 2 * cut;
    k += 2 * kBlockUnits - cut;
  }
  *at = {k, w};
}

// The bytes of a pair of blocks by way of `pair` (kPairRoom bytes); 0 when
// the pair needs care.
RANDECHO_AVX2 __attribute__((noinline)) size_t EncodePairAside(__m256i a,
                                                               __m256i b,
                                                               char* pair) {
  if (OneOrTwoBytes(a, b))
    return EncodeBlocks(a, b, pair);
  bool surrogates = HasSurrogates(a, b);
  Halves halves;
  if (surrogates && HalvesOnly(a, b, &halves) && !EndsWithHigh(halves))
    return EncodeHalves(a, b, halves, pair);
  return NeedsCare(a, b, surrogates) ? 0
                                     : EncodeWidePair(a, b, surrogates, pair);
}

// Text beyond ASCII, from text[*i] on: pairs of blocks that need no care.
// Out of line, as SizeMixedAvx2.
RANDECHO_AVX2 __attribute__((noinline)) void EncodeMixedAvx2(
    const char16_t* text, size_t length, size_t* i, char* out, size_t capacity,
    size_t* written) {
  size_t k = *i, w = *written;
  __m256i a, b;
  // In place while the room left takes what a pair may need: 64 bytes
  // for units of one or two bytes and halves of pairs, kPairRoom with
  // units of three.
  if (length - k >= 2 * kBlockUnits) {
    size_t last_k = length - 2 * kBlockUnits;
    Cursor at = {k, w};
    // Each run goes on while its kind of pair does; the first pair picks.
    while (at.k <= last_k && capacity - at.w >= 4 * kBlockUnits) {
      size_t before = at.k;
      a = Load256(text + at.k);
      b = Load256(text + at.k + kBlockUnits);
      if (OneOrTwoBytes(a, b))
        EncodeOneOrTwoByteRun(text, last_k, &at, out, capacity);
      else if (HasSurrogates(a, b))
        EncodeHalvesRun(text, last_k, &at, out, capacity);
      if (at.k == before) {
        if (EncodeThreeByteRun(text, last_k, &at, out, capacity)) {
          *i = at.k;  // a NUL or a surrogate: unit by unit
          *written = at.w;
          return;
        }
        if (at.k == before)
          break;  // no room for a pair of three bytes a unit: by the stack
      }
    }
    k = at.k;
    w = at.w;
  }
  // The last units, or those the room left cannot take a pair of, a pair
  // at a time by way of the stack: spaces before them make it up.
  while (k < length) {
    size_t count = LoadEndingPair(text, k, length, &a, &b);
    char pair[kPairRoom];
    __m256i last_a, last_b;
    if (!OneOrTwoBytes(a, b) &&
        EndsWithThreeByteUnits(text, k, length, &last_a, &last_b) &&
        3 * count <= capacity - w) {
      EncodeAllThree(last_a, last_b, pair);
      CopySmall(out + w, pair + 3 * (2 * kBlockUnits - count), 3 * count);
      k = length;
      w += 3 * count;
      break;
    }
    size_t n = EncodePairAside(a, b, pair);
    if (n == 0)
      break;
    size_t spaces = 2 * kBlockUnits - count;
    n -= spaces;
    if (n > capacity - w)
      break;
    CopySmall(out + w, pair + spaces, n);
    k += count;
    w += n;
  }
  *i = k;
  *written = w;
}

RANDECHO_AVX2 void EncodeBlocksAvx2(const char16_t* text, size_t length,
                                    size_t* i, char* out, size_t capacity,
                                    size_t* written) {
  size_t k = *i, w = *written;
  // ASCII: a byte a unit, so the room left bounds the units as well.
  size_t end = capacity - w < length - k ? k + (capacity - w) : length;
  __m256i run[4];
  __m128i packed;
  while (k + 128 <= end && Ascii128(text + k, run)) {
    for (int m = 0; m < 4; ++m)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w + 32 * m),
                          _mm256_permute4x64_epi64(run[m], 0xD8));
    k += 128;
    w += 128;
  }
  while (k + kBlockUnits <= end && Ascii16(text + k, &packed)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), packed);
    k += kBlockUnits;
    w += kBlockUnits;
  }
  // The last units: when the 16 that end the text are all ASCII, the bytes
  // of those before them are the last ones written, the same again.
  if (end == length && k < length && length - k < kBlockUnits &&
      Ascii16(text + length - kBlockUnits, &packed)) {
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + w - (kBlockUnits - (length - k))),
        packed);
    w += length - k;
    k = length;
  }
  *i = k;
  *written = w;
  if (k < length)
    EncodeMixedAvx2(text, length, i, out, capacity, written);
}

bool HasAvx2() {
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
}

}  // namespace

extern const Kernel kAvx2Kernel = {"avx2", kBlockUnits, SizeBlocksAvx2,
                                   EncodeBlocksAvx2, HasAvx2};

}  // namespace utf8
