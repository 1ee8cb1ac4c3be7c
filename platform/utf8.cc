#include "platform/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#if defined(__SSE2__)
#define RANDECHO_SSE2 1
#include <immintrin.h>
#endif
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

// The character at text[i] (i < end) in `c`, and the units it takes: a
// surrogate pair is one character, an escaped byte (U+DC80..U+DCFF alone)
// is kRawByte + the byte, any other lone surrogate is U+FFFD.
const char32_t kRawByte = 0x80000000;

size_t ReadCharacter(const char16_t* text, size_t i, size_t end, char32_t* c) {
  char32_t u = text[i];
  if (u < 0xD800 || u > 0xDFFF) {
    *c = u;
    return 1;
  }
  if (IsHighSurrogate(u) && i + 1 < end && IsLowSurrogate(text[i + 1])) {
    *c = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    return 2;
  }
  *c = IsEscapedByte(u) ? kRawByte + (u - kEscapeBase) : kReplacement;
  return 1;
}

size_t CharacterSize(char32_t c) {
  if (c < 0x80 || (c & kRawByte) != 0)
    return 1;
  return c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void PutCharacter(char32_t c, size_t size, char* out) {
  switch (size) {
    case 1:
      out[0] = static_cast<char>(c);
      return;
    case 2:
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      break;
    case 3:
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      break;
    default:
      out[0] = static_cast<char>(0xF0 | (c >> 18));
      out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      break;
  }
  out[size - 1] = static_cast<char>(0x80 | (c & 0x3F));
}

// Blocks: runs of kBlock units that need no care unit by unit, taken a
// block at a time.  SizeBlocks adds their bytes to *bytes, EncodeBlocks
// writes them to out + *written (only while out has room for the most a
// block can need); both advance *i past the blocks they took and stop
// before the first block that holds a NUL or a surrogate, or that they
// cannot take otherwise.  They read only units below `length`.
const size_t kBlock = 16;
#if RANDECHO_SSE2
const size_t kMinBlocksUnits = 8;  // the x86 block functions end in eights
#else
const size_t kMinBlocksUnits = kBlock;
#endif

typedef void SizeBlocksFunction(const char16_t* text, size_t length, size_t* i,
                                size_t* bytes);
typedef void EncodeBlocksFunction(const char16_t* text, size_t length,
                                  size_t* i, char* out, size_t capacity,
                                  size_t* written);

#if RANDECHO_SSE2
// SSE2, which every x86-64 has: 16 units as two vectors of 8.  Sizing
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
  for (; *i + kBlock <= length; *i += kBlock) {
    Block16 v = Load16(text + *i);
    if (NeedsCare16(v))
      break;
    unsigned one_byte = Match16(v, 0xFF80, 0);
    unsigned up_to_two = Match16(v, 0xF800, 0);
    // 1 byte, + 1 for each unit of two or three, + 1 for each of three.
    *bytes += 3 * kBlock - __builtin_popcount(one_byte) -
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
  for (; *i + kBlock <= length && capacity - *written >= 2 * kBlock;
       *i += kBlock) {
    Block16 v = Load16(text + *i);
    if (NeedsCare16(v))
      break;
    unsigned one_byte = Match16(v, 0xFF80, 0);
    __m128i* to = reinterpret_cast<__m128i*>(out + *written);
    if (one_byte == 0xFFFF) {
      _mm_storeu_si128(to, _mm_packus_epi16(v.a, v.b));
      *written += kBlock;
    } else if (one_byte == 0 && Match16(v, 0xF800, 0) == 0xFFFF) {
      _mm_storeu_si128(to, TwoByteUnits(v.a));
      _mm_storeu_si128(to + 1, TwoByteUnits(v.b));
      *written += 2 * kBlock;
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
  while (k + 2 * kBlock <= length && (Pack32(text + k, &plain), plain)) {
    k += 2 * kBlock;
    n += 2 * kBlock;
  }
  // Each block adds 3 bytes a unit, less one for each unit of at most two
  // bytes and one more for each ASCII unit: the lanes of `fewer` count
  // those down (-1 each), up to 2 a block, so a run stops before they can
  // overflow.
  const size_t kMostBlocks = 16000;
  __m256i fewer = _mm256_setzero_si256();
  size_t blocks = 0;
  for (; k + kBlock <= length && blocks < kMostBlocks; k += kBlock, ++blocks) {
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
  n += 3 * kBlock * blocks +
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
  while (k + 2 * kBlock <= end) {
    bool plain;
    __m256i packed = Pack32(text + k, &plain);
    if (!plain)
      break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w),
                        _mm256_permute4x64_epi64(packed, 0xD8));
    k += 2 * kBlock;
    w += 2 * kBlock;
  }
  // Then 16 units of one or two bytes at a time: both bytes of each unit,
  // 110xxxxx 10xxxxxx or the ASCII unit itself, packed by a shuffle.
  for (; k + kBlock <= length && capacity - w >= 2 * kBlock; k += kBlock) {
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
#else
// Portable: plain ASCII blocks, four units to a 64-bit word.
bool AsciiBlockWithoutNul(const char16_t* units) {
  const uint64_t kLow = 0x0001000100010001ULL;
  const uint64_t kHigh = 0x8000800080008000ULL;
  uint64_t words[kBlock / 4];
  std::memcpy(words, units, sizeof(words));
  uint64_t any = 0, nul = 0;
  for (uint64_t word : words) {
    any |= word;
    nul |= (word - kLow) & ~word & kHigh;  // a unit of 0 (all are ASCII)
  }
  return (any & 0xFF80FF80FF80FF80ULL) == 0 && nul == 0;
}

void SizeBlocksPortable(const char16_t* text, size_t length, size_t* i,
                        size_t* bytes) {
  while (*i + kBlock <= length && AsciiBlockWithoutNul(text + *i)) {
    *bytes += kBlock;
    *i += kBlock;
  }
}

void EncodeBlocksPortable(const char16_t* text, size_t length, size_t* i,
                          char* out, size_t capacity, size_t* written) {
  while (*i + kBlock <= length && capacity - *written >= kBlock &&
         AsciiBlockWithoutNul(text + *i)) {
    for (size_t k = 0; k < kBlock; ++k)
      out[*written + k] = static_cast<char>(text[*i + k]);
    *written += kBlock;
    *i += kBlock;
  }
}

#endif  // RANDECHO_SSE2

struct BlockFunctions {
  SizeBlocksFunction* size;
  EncodeBlocksFunction* encode;
};

BlockFunctions ChooseBlockFunctions() {
#if RANDECHO_SSE2
  if (__builtin_cpu_supports("avx2"))
    return {SizeBlocksAvx2, EncodeBlocksAvx2};
  return {SizeBlocksSse2, EncodeBlocksSse2};
#else
  return {SizeBlocksPortable, EncodeBlocksPortable};
#endif
}

const BlockFunctions& Blocks() {
  static const BlockFunctions chosen = ChooseBlockFunctions();
  return chosen;
}

void SizeBlocks(const char16_t* text, size_t length, size_t* i, size_t* bytes) {
  Blocks().size(text, length, i, bytes);
}

void EncodeBlocks(const char16_t* text, size_t length, size_t* i, char* out,
                  size_t capacity, size_t* written) {
  Blocks().encode(text, length, i, out, capacity, written);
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

namespace {

// A text too short for any block, unit by unit in one small loop (a short
// text is the common case, and a small loop keeps few registers to save).
size_t SizeShort(const char16_t* text, size_t length) {
  size_t bytes = 0;
  for (size_t i = 0; i < length;) {
    char32_t c = text[i];
    if (c - 1 < 0x7F) {  // ASCII but NUL
      ++bytes;
      ++i;
      continue;
    }
    if (c == 0)
      break;
    i += ReadCharacter(text, i, length, &c);
    bytes += CharacterSize(c);
  }
  return bytes;
}

size_t EncodeShort(const char16_t* text, size_t length, char* out,
                   size_t capacity) {
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    char32_t c = text[i];
    if (c - 1 < 0x7F) {  // ASCII but NUL
      if (written == capacity)
        return kNoRoom;
      out[written++] = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == 0)
      break;
    i += ReadCharacter(text, i, length, &c);
    size_t size = CharacterSize(c);
    if (size > capacity - written)
      return kNoRoom;
    PutCharacter(c, size, out + written);
    written += size;
  }
  return written;
}

// Any text: blocks where they fit, unit by unit where they do not.
__attribute__((noinline)) size_t SizeLong(const char16_t* text, size_t length) {
  size_t i = 0, bytes = 0;
  for (;;) {
    if (length - i >= kMinBlocksUnits)
      SizeBlocks(text, length, &i, &bytes);
    // A block with a NUL, a surrogate or the end, unit by unit.
    size_t stop = i + kBlock < length ? i + kBlock : length;
    while (i < stop) {
      char32_t c = text[i];
      if (c - 1 < 0x7F) {  // ASCII but NUL
        ++bytes;
        ++i;
        continue;
      }
      if (c == 0)
        return bytes;
      i += ReadCharacter(text, i, length, &c);
      bytes += CharacterSize(c);
    }
    if (i >= length)
      return bytes;
  }
}

__attribute__((noinline)) size_t EncodeLong(const char16_t* text, size_t length,
                                            char* out, size_t capacity) {
  size_t i = 0, written = 0;
  for (;;) {
    if (length - i >= kMinBlocksUnits)
      EncodeBlocks(text, length, &i, out, capacity, &written);
    // A block with a NUL, a surrogate, a character of three bytes or the
    // end, or too near the end of `out`: unit by unit.
    size_t stop = i + kBlock < length ? i + kBlock : length;
    while (i < stop) {
      char32_t c = text[i];
      if (c - 1 < 0x7F) {  // ASCII but NUL
        if (written == capacity)
          return kNoRoom;
        out[written++] = static_cast<char>(c);
        ++i;
        continue;
      }
      if (c == 0)
        return written;
      i += ReadCharacter(text, i, length, &c);
      size_t size = CharacterSize(c);
      if (size > capacity - written)
        return kNoRoom;
      PutCharacter(c, size, out + written);
      written += size;
    }
    if (i >= length)
      return written;
  }
}

}  // namespace

size_t EncodedSize(const char16_t* text, size_t length) {
  return length < kMinBlocksUnits ? SizeShort(text, length)
                                  : SizeLong(text, length);
}

size_t Encode(const char16_t* text, size_t length, char* out, size_t capacity) {
  return length < kMinBlocksUnits ? EncodeShort(text, length, out, capacity)
                                  : EncodeLong(text, length, out, capacity);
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
    size_t n = Encode(text, units, chunk, sizeof(chunk));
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
