// The SSE2 kernel, for every x86-64 processor: a block of 16 units is two
// vectors of 8.
//
// What a block holds, a bit per unit (two comparisons, _mm_packs_epi16,
// _mm_movemask_epi8; Kinds16):
//   one byte:        u & 0xFF80 == 0
//   at most two:     u & 0xF800 == 0
//   high half:       u >> 10 == 0x36    (110110.. ........)
//   low half:        u >> 10 == 0x37    (110111.. ........)
// A block with a NUL, or with a surrogate that is not half of a pair
// within it (low != high << 1), stops the kernel: the unit-by-unit code
// takes it.  A high half in the last unit is taken as the first two of
// its character's four bytes, and the next block starts with it again.
//
// A block of plain ASCII, the usual case, is found first and alone: its
// _mm_packus_epi16 has every byte above 0 (Ascii16).
//
// Sizing: 1 byte a unit, + 1 for each that takes two or three or is half
// of a pair, + 1 for each of three: 3 * 16 - count(one byte) -
// count(at most two) - count(halves).
//
// Encoding takes whole blocks:
//   all ASCII:      the bytes of _mm_packus_epi16, 16;
//   units of at most two bytes and halves of pairs:
//                   each unit's bytes in a 16-bit lane (TwoBytesEach), lane
//                   after lane stored where the bytes before it end, 2
//                   bytes at a time (SSE2 has no byte shuffle to pack
//                   them);
//   any other:      the same in 32-bit lanes, a unit of three bytes with
//                   its lead byte before the two, 4 bytes at a time.
// After the blocks, runs of 8 ASCII units (packed into the low half of a
// vector) take what is left of the text.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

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

__m128i Splat(int unit) { return _mm_set1_epi16(static_cast<short>(unit)); }

// One bit per unit of the block whose lane in (a, b) is -1.
unsigned Bits16(__m128i a, __m128i b) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// -1 in the lanes where (unit & mask) == value.
__m128i Match(__m128i v, int mask, int value) {
  return _mm_cmpeq_epi16(_mm_and_si128(v, Splat(mask)), Splat(value));
}

// -1 in the lanes of high halves (top == 0x36) or low ones (0x37), where
// top is the unit's top six bits.
__m128i Halves(__m128i v, int top) {
  return _mm_cmpeq_epi16(_mm_srli_epi16(v, 10), Splat(top));
}

// The kinds of the units of a block, a bit per unit.
struct Kinds16 {
  unsigned nul, one_byte, up_to_two, high, low;

  // No NUL, and every half of a pair is within the block but a high half
  // in its last unit.
  bool Whole() const { return nul == 0 && low == ((high << 1) & 0xFFFF); }
  // 1 when the last unit is a high half, which the block leaves.
  unsigned Cut() const { return high >> 15; }
};

__attribute__((always_inline)) inline Kinds16 KindsOf(Block16 v) {
  __m128i zero = _mm_setzero_si128();
  Kinds16 kinds = {
      Bits16(_mm_cmpeq_epi16(v.a, zero), _mm_cmpeq_epi16(v.b, zero)),
      Bits16(Match(v.a, 0xFF80, 0), Match(v.b, 0xFF80, 0)),
      Bits16(Match(v.a, 0xF800, 0), Match(v.b, 0xF800, 0)), 0, 0};
  if (Bits16(Match(v.a, 0xF800, 0xD800), Match(v.b, 0xF800, 0xD800)) != 0) {
    kinds.high = Bits16(Halves(v.a, 0x36), Halves(v.b, 0x36));
    kinds.low = Bits16(Halves(v.a, 0x37), Halves(v.b, 0x37));
  }
  return kinds;
}

// The block as bytes in *packed (a unit above 0xFF gives 0xFF, one above
// 0x7FFF gives 0); true when all were ASCII but NUL.
bool Ascii16(Block16 v, __m128i* packed) {
  *packed = _mm_packus_epi16(v.a, v.b);
  return _mm_movemask_epi8(_mm_cmpgt_epi8(*packed, _mm_setzero_si128())) ==
         0xFFFF;
}

// The bits set in a mask of 16 (no POPCNT in SSE2: a byte at a time).
unsigned Count16(unsigned bits) {
  static constexpr struct ByteCounts {
    uint8_t count[256];
    constexpr ByteCounts() : count() {
      for (int byte = 1; byte < 256; ++byte)
        count[byte] = static_cast<uint8_t>(count[byte >> 1] + (byte & 1));
    }
  } kCounts;
  return kCounts.count[bits & 0xFF] + kCounts.count[bits >> 8];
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

void SizeBlocksSse2(const char16_t* text, size_t length, size_t* i,
                    size_t* bytes) {
  size_t k = *i, n = *bytes;
  while (k + kBlockUnits <= length) {
    Block16 v = Load16(text + k);
    __m128i packed;
    if (Ascii16(v, &packed)) {
      k += kBlockUnits;
      n += kBlockUnits;
      continue;
    }
    Kinds16 kinds = KindsOf(v);
    if (!kinds.Whole())
      break;
    // A cut high half counts the two bytes that the block writes of it.
    n += 3 * kBlockUnits - Count16(kinds.one_byte) -
         Count16(kinds.up_to_two) - Count16(kinds.high | kinds.low) -
         2 * kinds.Cut();
    k += kBlockUnits - kinds.Cut();
  }
  SizeAscii8(text, length, &k, &n);
  *i = k;
  *bytes = n;
}

// Where `mask` is -1, `yes`, else `no`.
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The units of a block that take three bytes, -1 in their lanes.
__m128i ThreeBytes(__m128i u) {
  __m128i below = Match(u, 0xF800, 0), halves = Match(u, 0xF800, 0xD800);
  return _mm_andnot_si128(_mm_or_si128(below, halves), Splat(-1));
}

// Eight units (`prev`: the unit before each) as two bytes each in a
// 16-bit lane, in memory order, from 12 bits w:
// [0x80 | w >> 6, 0x80 | (w & 0x3F)]:
//   two bytes 00000yyy yyxxxxxx:  w = 0x1000 | u        [110yyyyy 10xxxxxx]
//   high half 110110ww wwzzzzyy of c = 0x10000 + (wwww zzzz yy yyyy
//     xxxxxx), c >> 10 = (u & 0x3FF) + 0x40 = uuuuu zzzz yy:
//                 w = (0x7000 + (c >> 10)) >> 2 = (u + 0x9840) >> 2
//                                                 [11110uuu 10uuzzzz]
//   low half 110111yy yyxxxxxx after a high half ending in yy:
//                 w = yy << 10 | (u & 0x3FF) = (prev << 14) >> 4 | (u << 6) >> 6
//                                                 [10yyyyyy 10xxxxxx]
//   three bytes zzzzyyyy yyxxxxxx, its last two:
//                 w = u & 0xFFF                   [10yyyyyy 10xxxxxx]
// An ASCII unit is itself: [0xxxxxxx 00000000].
__m128i TwoBytesEach(__m128i u, __m128i prev, __m128i three) {
  __m128i high = Halves(u, 0x36), low = Halves(u, 0x37);
  __m128i w = _mm_or_si128(u, Splat(0x1000));
  w = Select(high, _mm_srli_epi16(_mm_add_epi16(u, Splat(0x9840)), 2), w);
  w = Select(low,
             _mm_or_si128(_mm_srli_epi16(_mm_slli_epi16(u, 6), 6),
                          _mm_srli_epi16(_mm_slli_epi16(prev, 14), 4)),
             w);
  w = Select(three, _mm_and_si128(u, Splat(0xFFF)), w);
  __m128i both = _mm_or_si128(
      _mm_or_si128(_mm_srli_epi16(w, 6),
                   _mm_srli_epi16(_mm_slli_epi16(w, 10), 2)),
      Splat(0x8080));
  return Select(Match(u, 0xFF80, 0), u, both);
}

// The units before each of a block's: lane 0 gets 0, as a block starts
// at a character.
Block16 PreviousUnits(Block16 v) {
  return {_mm_slli_si128(v.a, 2),
          _mm_or_si128(_mm_slli_si128(v.b, 2), _mm_srli_si128(v.a, 14))};
}

// How far the stores of a block of 32-bit lanes may go beyond its bytes:
// each writes 4 bytes, one more than a unit takes at most.
const size_t kLaneSlack = 1;

// A block of units of at most two bytes and halves of pairs to `out`, a
// lane of TwoBytesEach at a time, 2 bytes where its bytes end; returns
// their number.  `out` has room for 2 bytes a unit.
size_t EncodeTwoByteLanes(Block16 v, char* out) {
  Block16 prev = PreviousUnits(v);
  __m128i zero = _mm_setzero_si128();
  uint16_t lanes[kBlockUnits];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes),
                   TwoBytesEach(v.a, prev.a, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8),
                   TwoBytesEach(v.b, prev.b, zero));
  size_t n = 0;
  for (uint16_t lane : lanes) {
    std::memcpy(out + n, &lane, sizeof(lane));
    n += 1 + (lane >> 15);  // the second byte is 10xxxxxx, or 0 for ASCII
  }
  return n;
}

// Any block without a NUL or a lone surrogate to `out`, a unit's bytes in
// a 32-bit lane at a time, 4 bytes where its bytes end: a unit of three
// gets the lead 0xE0 | u >> 12 before the two of TwoBytesEach.  Returns
// their number; `out` has room for 3 bytes a unit and kLaneSlack.
size_t EncodeFourByteLanes(Block16 v, char* out) {
  Block16 prev = PreviousUnits(v);
  __m128i zero = _mm_setzero_si128();
  uint32_t lanes[kBlockUnits];
  uint8_t sizes[kBlockUnits];
  __m128i units[2] = {v.a, v.b}, prevs[2] = {prev.a, prev.b}, size[2];
  for (int h = 0; h < 2; ++h) {
    __m128i u = units[h];
    __m128i three = ThreeBytes(u);
    __m128i both = TwoBytesEach(u, prevs[h], three);
    __m128i lead = _mm_or_si128(_mm_srli_epi16(u, 12), Splat(0xE0));
    // 32-bit lanes [both, 0] or, for three bytes, [lead, both, 0].
    __m128i wide[2] = {_mm_unpacklo_epi16(both, zero),
                       _mm_unpackhi_epi16(both, zero)};
    __m128i leads[2] = {_mm_unpacklo_epi16(lead, zero),
                        _mm_unpackhi_epi16(lead, zero)};
    __m128i threes[2] = {_mm_unpacklo_epi16(three, three),
                         _mm_unpackhi_epi16(three, three)};
    for (int q = 0; q < 2; ++q)
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(lanes + 8 * h + 4 * q),
          Select(threes[q], _mm_or_si128(_mm_slli_epi32(wide[q], 8), leads[q]),
                 wide[q]));
    // 3 bytes, less one for at most two or a half, less one for ASCII.
    size[h] = _mm_add_epi16(
        _mm_add_epi16(Splat(3), Match(u, 0xFF80, 0)),
        _mm_andnot_si128(three, Splat(-1)));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sizes),
                   _mm_packus_epi16(size[0], size[1]));
  size_t n = 0;
  for (size_t k = 0; k < kBlockUnits; ++k) {
    std::memcpy(out + n, &lanes[k], sizeof(lanes[k]));
    n += sizes[k];
  }
  return n;
}

void EncodeBlocksSse2(const char16_t* text, size_t length, size_t* i, char* out,
                      size_t capacity, size_t* written) {
  size_t k = *i, w = *written;
  while (k + kBlockUnits <= length && capacity - w >= 2 * kBlockUnits) {
    Block16 v = Load16(text + k);
    __m128i packed;
    if (Ascii16(v, &packed)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), packed);
      k += kBlockUnits;
      w += kBlockUnits;
      continue;
    }
    Kinds16 kinds = KindsOf(v);
    if (!kinds.Whole())
      break;
    if ((kinds.up_to_two | kinds.high | kinds.low) == 0xFFFF) {
      w += EncodeTwoByteLanes(v, out + w) - 2 * kinds.Cut();
    } else if (capacity - w >= 3 * kBlockUnits + kLaneSlack) {
      w += EncodeFourByteLanes(v, out + w) - 2 * kinds.Cut();
    } else {
      break;
    }
    k += kBlockUnits - kinds.Cut();
  }
  *i = k;
  *written = w;
  EncodeAscii8(text, length, i, out, capacity, written);
}

}  // namespace

extern const Kernel kSse2Kernel = {"sse2", kBlockUnits, SizeBlocksSse2,
                                   EncodeBlocksSse2, RunsAnywhere};

}  // namespace utf8
