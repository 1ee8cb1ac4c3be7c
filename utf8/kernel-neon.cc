// The NEON (Advanced SIMD) kernel, for every aarch64 processor: a block of
// 16 units is two vectors of 8.
//
// What a block holds, per unit (comparisons, -1 in a lane where true):
//   beyond ASCII:   u >= 0x80
//   three or more:  u >= 0x800
//   half of a pair: u & 0xF800 == 0xD800
//   high half:      u & 0xFC00 == 0xD800
//   low half:       u & 0xFC00 == 0xDC00
// A block with a NUL (its smallest unit is 0), or with a half that is not
// part of a pair within it, stops the kernel: the unit-by-unit code takes
// it.  A high half in the last unit is left for the next block, which
// starts with it: the kernel takes 15 units then.  Halves pair when the
// mask of low halves is the mask of high halves moved on by one unit
// (vext): in 16-bit lanes for a mixed block, in the high bytes of the 16
// units (vuzp2: a unit's kind is in its high byte) for the runs.
//
// Sizing: 1 byte a unit, + 1 for each beyond ASCII, + 1 for each of three
// or more, - 1 for each half of a pair (2 bytes each, 4 a pair).
//
// Encoding takes each kind of block its own way:
//   plain ASCII (the usual case, found first and alone): the low bytes of
//     its units (vuzp1), 16 bytes; after such a block, runs of 32 units
//     (four vectors, one test) as long as they last, in both passes;
//   every unit three bytes: three byte planes of 8 units each, stored
//     interleaved (vst3): 24 bytes a vector;
//   every unit one or two bytes, or half of a pair: each unit's bytes
//     from two planes, its first and its second byte; a bit a unit says
//     whether it has a second, and the 8 bits of a vector index a table
//     of byte selections (vqtbl1q over P0 | P1) that packs them in one
//     16-byte store; such blocks go in runs of their own (one or two
//     bytes; with halves), as do their sizes, two blocks at a time where
//     no halves are;
//   any other (units of three bytes among others): 4 units at a time,
//     2 bits a unit (n - 1), a table of selections over three planes
//     (vqtbl2q over P0 | P1 and P2), at most 12 bytes in one 16-byte
//     store: such a block needs 3 * 16 + 4 bytes of room.
// The planes, per unit, in the order the bytes are written:
//   unit            first (P0)            second (P1)          third (P2)
//   ASCII           u
//   two bytes       110yyyyy (u >> 6)     10xxxxxx (u & 0x3F)
//   three bytes     1110zzzz (u >> 12)    10yyyyyy (u >> 6)    10xxxxxx
//   high half       11110www              10wwvvvv
//   low half        10vvyyyy              10xxxxxx
// where the pair's character c is 0x10000 + ((high - 0xD800) << 10) +
// (low - 0xDC00): the high half gives its first two bytes from
// w = (high & 0x3FF) + 0x40 (c >> 10: 11110 and w >> 8, 10 and
// (w >> 2) & 0x3F), the low half the last two, with the two low bits of
// the high half before it (vext: each lane's previous unit).
#include <arm_neon.h>

#include <cstdint>

#include "utf8/kernel.h"

namespace utf8 {
namespace {

// Bytes that a mixed block's stores may write beyond its bytes: the last
// group of four units stores 16 bytes for at most 12.
const size_t kStoreSlack = 4;

// A byte selection that packs units' bytes out of planes, and how many it
// packs.  kNoByte selects 0, also with 4 added.
const uint8_t kNoByte = 0xF0;

struct Selection {
  uint8_t index[16];
  uint8_t bytes;
};

// Eight units of one or two bytes, from P0 | P1 (unit j's bytes at j and
// 8 + j): bit j of `seconds` set when unit j has a second byte.
constexpr Selection OneOrTwoFor(unsigned seconds) {
  Selection s{};
  uint8_t k = 0;
  for (unsigned j = 0; j < 8; ++j) {
    s.index[k++] = static_cast<uint8_t>(j);
    if ((seconds >> j) & 1)
      s.index[k++] = static_cast<uint8_t>(8 + j);
  }
  s.bytes = k;
  for (; k < 16; ++k)
    s.index[k] = kNoByte;
  return s;
}

// Four units of one to three bytes, from P0 | P1 and P2 (unit j's bytes at
// j, 8 + j, 16 + j): the units' codes n - 1, two bits each, unit 0
// lowest.  Code 3 does not occur.
constexpr Selection MixedFor(unsigned codes) {
  Selection s{};
  uint8_t k = 0;
  for (unsigned j = 0; j < 4; ++j) {
    unsigned n = ((codes >> (2 * j)) & 3) + 1;
    for (unsigned b = 0; b < n; ++b)
      s.index[k++] = static_cast<uint8_t>(8 * b + j);
  }
  s.bytes = k;
  for (; k < 16; ++k)
    s.index[k] = kNoByte;
  return s;
}

// The selections of every key, in rows of 16 bytes, and their byte counts
// apart: a row's address is the key shifted.
struct Selections {
  uint8_t index[256][16];
  uint8_t bytes[256];
};

template <Selection (*For)(unsigned)>
constexpr Selections Table() {
  Selections table{};
  for (unsigned key = 0; key < 256; ++key) {
    Selection selection = For(key);
    for (unsigned k = 0; k < 16; ++k)
      table.index[key][k] = selection.index[k];
    table.bytes[key] = selection.bytes;
  }
  return table;
}

constexpr Selections kOneOrTwo = Table<OneOrTwoFor>();
constexpr Selections kMixed = Table<MixedFor>();

uint16x8_t Splat(uint16_t value) { return vdupq_n_u16(value); }

uint16x8_t Match(uint16x8_t v, uint16_t mask, uint16_t value) {
  return vceqq_u16(vandq_u16(v, Splat(mask)), Splat(value));
}

struct Block {
  uint16x8_t a, b;
};

Block Load(const char16_t* units) {
  const uint16_t* p = reinterpret_cast<const uint16_t*>(units);
  return {vld1q_u16(p), vld1q_u16(p + 8)};
}

// The largest unit of the block less 1, where a NUL counts as 0x10000: a
// block of plain ASCII without a NUL gives below 0x7F, and one test finds
// it; a block with a NUL, and only such a block, gives kNul.
uint16_t TopLessOne(const Block& block) {
  uint16x8_t one = Splat(1);
  return vmaxvq_u16(vmaxq_u16(vsubq_u16(block.a, one),
                              vsubq_u16(block.b, one)));
}

// The same for two blocks.
uint16_t TopLessOne(const uint16x8x4_t& v) {
  uint16x8_t one = Splat(1);
  return vmaxvq_u16(vmaxq_u16(
      vmaxq_u16(vsubq_u16(v.val[0], one), vsubq_u16(v.val[1], one)),
      vmaxq_u16(vsubq_u16(v.val[2], one), vsubq_u16(v.val[3], one))));
}

// Plain ASCII, 32 units at a time, from text[k] on: where such a run
// ends.  Entered after a block of plain ASCII, where more usually follows.
size_t AsciiRun(const uint16_t* text, size_t k, size_t length) {
  for (; k + 2 * kBlockUnits <= length; k += 2 * kBlockUnits) {
    uint16x8x4_t v = vld1q_u16_x4(text + k);
    if (TopLessOne(v) >= 0x7F)
      break;
  }
  return k;
}

// The low bytes of 16 units: the bytes of plain ASCII.
uint8x16_t LowBytes(uint16x8_t a, uint16x8_t b) {
  return vuzp1q_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b));
}

const uint16_t kNul = 0xFFFF;

// -1 in the lanes of halves of pairs.
uint16x8_t Halves(uint16x8_t v) { return Match(v, 0xF800, 0xD800); }

// The units of a block with halves of pairs that the kernel takes: 16, or
// 15 when the last is a high half; 0 when a half is not part of a pair.
// Every low half must follow a high one and every high half but the last
// unit's precede a low one: the low halves are the high halves moved on
// by a unit (vext).
size_t UnitsWithHalves(const Block& block) {
  uint16x8_t high_a = Match(block.a, 0xFC00, 0xD800);
  uint16x8_t high_b = Match(block.b, 0xFC00, 0xD800);
  uint16x8_t low_a = Match(block.a, 0xFC00, 0xDC00);
  uint16x8_t low_b = Match(block.b, 0xFC00, 0xDC00);
  uint16x8_t unpaired =
      vorrq_u16(veorq_u16(low_a, vextq_u16(vdupq_n_u16(0), high_a, 7)),
                veorq_u16(low_b, vextq_u16(high_a, high_b, 7)));
  if (vmaxvq_u16(unpaired) != 0)
    return 0;
  return vgetq_lane_u16(high_b, 7) != 0 ? kBlockUnits - 1 : kBlockUnits;
}

uint8x16_t Bytes(uint8_t value) { return vdupq_n_u8(value); }

// A block's units as their low and their high bytes, 16 lanes each.
struct Split {
  uint8x16_t lo, hi;
};

Split SplitBytes(const Block& block) {
  uint8x16_t a = vreinterpretq_u8_u16(block.a);
  uint8x16_t b = vreinterpretq_u8_u16(block.b);
  return {vuzp1q_u8(a, b), vuzp2q_u8(a, b)};
}

// -1 in the lanes of high halves (hi & 0xFC == 0xD8), or of low ones
// (0xDC).
uint8x16_t HighHalves(const Split& s) {
  return vceqq_u8(vandq_u8(s.hi, Bytes(0xFC)), Bytes(0xD8));
}

uint8x16_t LowHalves(const Split& s) {
  return vceqq_u8(vandq_u8(s.hi, Bytes(0xFC)), Bytes(0xDC));
}

// The units that a block of units of one or two bytes and halves of
// pairs takes (16, or 15 when its last unit is a high half); 0 for a
// block of another kind, or with a NUL or a half not part of a pair.
// In bytes: a unit of three bytes has hi >= 0x08 and is no half; a NUL
// has lo | hi == 0; a low half must follow a high one (vext by a lane).
inline size_t HalvesBlockUnits(const Split& s) {
  uint8x16_t high = HighHalves(s), low = LowHalves(s);
  uint8x16_t three = vbicq_u8(vcgeq_u8(s.hi, Bytes(0x08)),
                              vorrq_u8(high, low));
  uint8x16_t unpaired = veorq_u8(low, vextq_u8(Bytes(0), high, 15));
  uint8x16_t nul = vceqzq_u8(vorrq_u8(s.lo, s.hi));
  if (vmaxvq_u8(vorrq_u8(vorrq_u8(three, unpaired), nul)) != 0)
    return 0;
  return vgetq_lane_u8(high, 15) != 0 ? kBlockUnits - 1 : kBlockUnits;
}

// -1 in the lanes of units beyond ASCII.
uint8x16_t BeyondAscii(const Split& s) {
  return vorrq_u8(vtstq_u8(s.hi, s.hi), vcgeq_u8(s.lo, Bytes(0x80)));
}

// Blocks of units of one or two bytes and halves of pairs (emoji among
// ASCII) from text[*k] on, as long as they last: *k and *total advanced
// past them.  Each unit takes 1 byte, + 1 beyond ASCII: a half 2.
void SizeHalvesRun(const char16_t* text, size_t length, size_t* k,
                   size_t* total) {
  size_t kk = *k, bytes = *total;
  while (kk + kBlockUnits <= length) {
    Split split = SplitBytes(Load(text + kk));
    size_t units = HalvesBlockUnits(split);
    if (units == 0)
      break;
    // Masks are -1 beyond ASCII: their sum is minus their count.
    bytes += kBlockUnits +
             static_cast<uint8_t>(0 - vaddvq_u8(BeyondAscii(split)));
    // A high half left out: it counted 2.
    bytes -= 2 * (kBlockUnits - units);
    kk += units;
  }
  *k = kk;
  *total = bytes;
}

// The bytes of a block with a unit beyond ASCII and none at or above
// `0xD800` when !maybe_halves, the units it takes in *units (0: none).
size_t BlockBytes(const Block& block, bool maybe_halves, size_t* units) {
  // Masks are -1: each unit adds 1 beyond ASCII and 1 at three bytes.
  uint16x8_t counted = vaddq_u16(
      vaddq_u16(vcgeq_u16(block.a, Splat(0x80)),
                vcgeq_u16(block.b, Splat(0x80))),
      vaddq_u16(vcgeq_u16(block.a, Splat(0x800)),
                vcgeq_u16(block.b, Splat(0x800))));
  *units = kBlockUnits;
  if (maybe_halves) {
    uint16x8_t halves = vaddq_u16(Halves(block.a), Halves(block.b));
    if (vmaxvq_u16(halves) != 0) {
      *units = UnitsWithHalves(block);
      // A half takes 2 bytes: 1 less than a unit of three.
      counted = vsubq_u16(counted, halves);
    }
  }
  // The lanes hold minus the counts: their sum too, modulo 2^16.
  size_t bytes =
      kBlockUnits + static_cast<uint16_t>(0 - vaddvq_u16(counted));
  // A high half left out: it counted 2.
  return *units == kBlockUnits ? bytes : bytes - 2;
}

// Blocks whose units all take one or two bytes (1 to 0x7FF), from
// text[*k] on, as long as they last, two at a time while there are two:
// *k and *total advanced past them.
void SizeOneOrTwoRun(const uint16_t* text, size_t length, size_t* k,
                     size_t* total) {
  const uint16x8_t ascii_top = Splat(0x7F);
  size_t kk = *k, bytes = *total;
  for (; kk + 2 * kBlockUnits <= length; kk += 2 * kBlockUnits) {
    uint16x8x4_t v = vld1q_u16_x4(text + kk);
    if (TopLessOne(v) >= 0x7FF)
      break;
    // Masks are -1 beyond ASCII: their sum is minus their count.
    uint16x8_t beyond = vaddq_u16(
        vaddq_u16(vcgtq_u16(v.val[0], ascii_top),
                  vcgtq_u16(v.val[1], ascii_top)),
        vaddq_u16(vcgtq_u16(v.val[2], ascii_top),
                  vcgtq_u16(v.val[3], ascii_top)));
    bytes += 2 * kBlockUnits + static_cast<uint16_t>(0 - vaddvq_u16(beyond));
  }
  for (; kk + kBlockUnits <= length; kk += kBlockUnits) {
    Block block = {vld1q_u16(text + kk), vld1q_u16(text + kk + 8)};
    if (TopLessOne(block) >= 0x7FF)
      break;
    uint16x8_t beyond = vaddq_u16(vcgtq_u16(block.a, ascii_top),
                                  vcgtq_u16(block.b, ascii_top));
    bytes += kBlockUnits + static_cast<uint16_t>(0 - vaddvq_u16(beyond));
  }
  *k = kk;
  *total = bytes;
}

void SizeNeon(const char16_t* text, size_t length, size_t* i, size_t* bytes) {
  const uint16_t* text16 = reinterpret_cast<const uint16_t*>(text);
  size_t k = *i, total = *bytes;
  while (k + kBlockUnits <= length) {
    Block block = Load(text + k);
    uint16_t top = TopLessOne(block);
    if (top < 0x7F) {
      size_t end = AsciiRun(text16, k + kBlockUnits, length);
      total += end - k;
      k = end;
      continue;
    }
    if (top == kNul)
      break;
    if (top < 0x7FF) {
      SizeOneOrTwoRun(text16, length, &k, &total);
      continue;
    }
    if (top >= 0xD800 - 1) {
      size_t before = k;
      SizeHalvesRun(text, length, &k, &total);
      if (k != before)
        continue;
    }
    size_t units;
    size_t block_bytes = BlockBytes(block, top >= 0xD800 - 1, &units);
    if (units == 0)
      break;
    total += block_bytes;
    k += units;
  }
  *i = k;
  *bytes = total;
}

// Each unit's second and third bytes as a unit of three has them (the
// second of a unit of two is its third: 10xxxxxx).
uint16x8_t Trail(uint16x8_t v) {
  return vorrq_u16(vandq_u16(v, Splat(0x3F)), Splat(0x80));
}

uint16x8_t Middle(uint16x8_t v) {
  return vorrq_u16(vandq_u16(vshrq_n_u16(v, 6), Splat(0x3F)), Splat(0x80));
}

// The first bytes of units of one or two bytes.
uint16x8_t OneOrTwoFirst(uint16x8_t v, uint16x8_t beyond_ascii) {
  return vbslq_u16(beyond_ascii, vorrq_u16(vshrq_n_u16(v, 6), Splat(0xC0)),
                   v);
}

// The first and second bytes of the halves of pairs among `v`, over
// `first` and `second`.
void PutHalves(uint16x8_t v, uint16x8_t before, uint16x8_t* first,
               uint16x8_t* second) {
  uint16x8_t high = Match(v, 0xFC00, 0xD800);
  uint16x8_t low = Match(v, 0xFC00, 0xDC00);
  uint16x8_t w = vaddq_u16(vandq_u16(v, Splat(0x3FF)), Splat(0x40));
  uint16x8_t previous = vextq_u16(before, v, 7);
  uint16x8_t low_first =
      vorrq_u16(vorrq_u16(vshlq_n_u16(vandq_u16(previous, Splat(3)), 4),
                          vandq_u16(vshrq_n_u16(v, 6), Splat(0x0F))),
                Splat(0x80));
  *first = vbslq_u16(high, vorrq_u16(vshrq_n_u16(w, 8), Splat(0xF0)), *first);
  *first = vbslq_u16(low, low_first, *first);
  *second = vbslq_u16(
      high, vorrq_u16(vandq_u16(vshrq_n_u16(w, 2), Splat(0x3F)), Splat(0x80)),
      *second);
  *second = vbslq_u16(low, Trail(v), *second);
}

// Room a block needs, by kind.
const size_t kOneOrTwoRoom = 2 * kBlockUnits;

// A block of units of one or two bytes, or halves of pairs: 16 + the
// units beyond ASCII.  Worked in bytes: the low and the high bytes of the
// 16 units (vuzp1, vuzp2), lo and hi; for a unit below 0x800, u >> 6 is
// hi << 2 | lo >> 6.  A high half's first byte takes w >> 8, which is
// (hi & 3) + the carry of lo + 0x40; its second (w >> 2) & 0x3F, which
// is (lo + 0x40, modulo 256) >> 2.
inline size_t EncodeOneOrTwoBlock(const Split& split, bool halves,
                                  uint8_t* out) {
  const uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                            1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t lo = split.lo, hi = split.hi;
  uint8x16_t beyond_ascii = BeyondAscii(split);
  uint8x16_t first = vbslq_u8(
      beyond_ascii,
      vorrq_u8(vorrq_u8(vshlq_n_u8(hi, 2), vshrq_n_u8(lo, 6)), Bytes(0xC0)),
      lo);
  uint8x16_t second = vorrq_u8(vandq_u8(lo, Bytes(0x3F)), Bytes(0x80));
  if (halves) {
    uint8x16_t high = HighHalves(split), low = LowHalves(split);
    uint8x16_t hi2 = vandq_u8(hi, Bytes(3));
    uint8x16_t carry = vshrq_n_u8(vcgeq_u8(lo, Bytes(0xC0)), 7);
    uint8x16_t previous = vextq_u8(Bytes(0), lo, 15);
    uint8x16_t low_first = vorrq_u8(
        vorrq_u8(vshlq_n_u8(vandq_u8(previous, Bytes(3)), 4),
                 vorrq_u8(vshlq_n_u8(hi2, 2), vshrq_n_u8(lo, 6))),
        Bytes(0x80));
    first = vbslq_u8(high, vorrq_u8(vaddq_u8(hi2, carry), Bytes(0xF0)), first);
    first = vbslq_u8(low, low_first, first);
    second = vbslq_u8(
        high, vorrq_u8(vshrq_n_u8(vaddq_u8(lo, Bytes(0x40)), 2), Bytes(0x80)),
        second);
  }
  uint8x16_t bits = vandq_u8(beyond_ascii, vld1q_u8(kBit));
  unsigned from_a = vaddv_u8(vget_low_u8(bits));
  unsigned from_b = vaddv_u8(vget_high_u8(bits));
  // The first and second bytes of a's units, then of b's.
  uint64x2_t first64 = vreinterpretq_u64_u8(first);
  uint64x2_t second64 = vreinterpretq_u64_u8(second);
  uint8x16_t a_bytes = vreinterpretq_u8_u64(vzip1q_u64(first64, second64));
  uint8x16_t b_bytes = vreinterpretq_u8_u64(vzip2q_u64(first64, second64));
  vst1q_u8(out, vqtbl1q_u8(a_bytes, vld1q_u8(kOneOrTwo.index[from_a])));
  vst1q_u8(out + kOneOrTwo.bytes[from_a],
           vqtbl1q_u8(b_bytes, vld1q_u8(kOneOrTwo.index[from_b])));
  return kOneOrTwo.bytes[from_a] + kOneOrTwo.bytes[from_b];
}

// Blocks whose units all take one or two bytes (1 to 0x7FF), from
// text[*k] on, as long as they last and the room allows: *k and *w
// advanced past them.
void EncodeOneOrTwoRun(const uint16_t* text, size_t length, uint8_t* out,
                       size_t capacity, size_t* k, size_t* w) {
  size_t kk = *k, ww = *w;
  // Two blocks at a time while there are two, with one test.
  for (; kk + 2 * kBlockUnits <= length && capacity - ww >= 2 * kOneOrTwoRoom;
       kk += 2 * kBlockUnits) {
    uint16x8x4_t v = vld1q_u16_x4(text + kk);
    if (TopLessOne(v) >= 0x7FF)
      break;
    ww += EncodeOneOrTwoBlock(SplitBytes({v.val[0], v.val[1]}), false,
                              out + ww);
    ww += EncodeOneOrTwoBlock(SplitBytes({v.val[2], v.val[3]}), false,
                              out + ww);
  }
  for (; kk + kBlockUnits <= length && capacity - ww >= kOneOrTwoRoom;
       kk += kBlockUnits) {
    Block block = {vld1q_u16(text + kk), vld1q_u16(text + kk + 8)};
    if (TopLessOne(block) >= 0x7FF)
      break;
    ww += EncodeOneOrTwoBlock(SplitBytes(block), false, out + ww);
  }
  *k = kk;
  *w = ww;
}

// Blocks of units of one or two bytes and halves of pairs from text[*k]
// on, as long as they last and the room allows: *k and *w advanced past
// them.
void EncodeHalvesRun(const char16_t* text, size_t length, uint8_t* out,
                     size_t capacity, size_t* k, size_t* w) {
  size_t kk = *k, ww = *w;
  while (kk + kBlockUnits <= length && capacity - ww >= kOneOrTwoRoom) {
    Split split = SplitBytes(Load(text + kk));
    size_t units = HalvesBlockUnits(split);
    if (units == 0)
      break;
    size_t n = EncodeOneOrTwoBlock(split, true, out + ww);
    // A high half left for the next block: its two bytes come again.
    ww += n - 2 * (kBlockUnits - units);
    kk += units;
  }
  *k = kk;
  *w = ww;
}

// Units of three bytes alone: 24 bytes.
inline size_t EncodeThree(uint16x8_t v, uint8_t* out) {
  uint8x8x3_t bytes = {
      {vmovn_u16(vorrq_u16(vshrq_n_u16(v, 12), Splat(0xE0))),
       vmovn_u16(Middle(v)), vmovn_u16(Trail(v))}};
  vst3_u8(out, bytes);
  return 24;
}

// n - 1 for each unit of a vector, n its bytes (a half of a pair: 2).
uint16x8_t Codes(uint16x8_t v) {
  uint16x8_t beyond_ascii = vcgeq_u16(v, Splat(0x80));
  uint16x8_t three = vcgeq_u16(v, Splat(0x800));
  // Masks are -1: n - 1 = half - beyond_ascii - three.
  return vsubq_u16(vsubq_u16(Halves(v), beyond_ascii), three);
}

// Any units: four at a time.  Writes up to 4 bytes beyond its own.
inline size_t EncodeMixed(uint16x8_t v, uint16x8_t before, bool halves,
                          uint8_t* out) {
  const uint16_t kWeights[8] = {1, 4, 16, 64, 1, 4, 16, 64};
  uint16x8_t beyond_ascii = vcgeq_u16(v, Splat(0x80));
  uint16x8_t three = vcgeq_u16(v, Splat(0x800));
  uint16x8_t first = vbslq_u16(
      three, vorrq_u16(vshrq_n_u16(v, 12), Splat(0xE0)),
      OneOrTwoFirst(v, beyond_ascii));
  uint16x8_t second = vbslq_u16(three, Middle(v), Trail(v));
  if (halves)
    PutHalves(v, before, &first, &second);
  uint8x16x2_t bytes = {{vcombine_u8(vmovn_u16(first), vmovn_u16(second)),
                         vcombine_u8(vmovn_u16(Trail(v)), vdup_n_u8(0))}};
  uint16x8_t keys = vmulq_u16(Codes(v), vld1q_u16(kWeights));
  unsigned low_group = vaddv_u16(vget_low_u16(keys));
  unsigned high_group = vaddv_u16(vget_high_u16(keys));
  vst1q_u8(out, vqtbl2q_u8(bytes, vld1q_u8(kMixed.index[low_group])));
  // The second group's units are 4 further on in each plane.
  vst1q_u8(out + kMixed.bytes[low_group],
           vqtbl2q_u8(bytes, vaddq_u8(vld1q_u8(kMixed.index[high_group]),
                                      vdupq_n_u8(4))));
  return kMixed.bytes[low_group] + kMixed.bytes[high_group];
}

const size_t kThreeRoom = 3 * kBlockUnits;
const size_t kMixedRoom = 3 * kBlockUnits + kStoreSlack;

// A block beyond ASCII and without a NUL, at `out` with `room` bytes:
// the bytes written, and the units taken in *units (0: none).
size_t EncodeBeyondAscii(const Block& block, uint16_t top, uint8_t* out,
                         size_t room, size_t* units) {
  // A low half in a block's first unit is no part of a pair in the block,
  // so the unit before a block never matters.
  const uint16x8_t none = vdupq_n_u16(0);
  *units = kBlockUnits;
  bool halves = false, three = top >= 0x800 - 1;
  if (top >= 0xD800 - 1) {
    uint16x8_t half_a = Halves(block.a), half_b = Halves(block.b);
    halves = vmaxvq_u16(vorrq_u16(half_a, half_b)) != 0;
    if (halves) {
      *units = UnitsWithHalves(block);
      if (*units == 0)
        return 0;
      uint16x8_t three_bytes =
          vorrq_u16(vbicq_u16(vcgeq_u16(block.a, Splat(0x800)), half_a),
                    vbicq_u16(vcgeq_u16(block.b, Splat(0x800)), half_b));
      three = vmaxvq_u16(three_bytes) != 0;
    }
  }
  size_t n;
  if (!three) {
    if (room < kOneOrTwoRoom)
      return *units = 0;
    n = EncodeOneOrTwoBlock(SplitBytes(block), halves, out);
  } else if (!halves && vminvq_u16(vminq_u16(block.a, block.b)) >= 0x800) {
    if (room < kThreeRoom)
      return *units = 0;
    n = EncodeThree(block.a, out);
    n += EncodeThree(block.b, out + n);
  } else {
    if (room < kMixedRoom)
      return *units = 0;
    n = EncodeMixed(block.a, none, halves, out);
    n += EncodeMixed(block.b, block.a, halves, out + n);
  }
  // A high half left for the next block: its two bytes come again.
  return *units == kBlockUnits ? n : n - 2;
}

// Plain ASCII, 32 units at a time, as far as the room allows.
void EncodeAsciiRun(const uint16_t* text, size_t length, uint8_t* out,
                    size_t capacity, size_t* k, size_t* w) {
  size_t end = AsciiRun(text, *k, length);
  size_t room = (capacity - *w) / (2 * kBlockUnits) * (2 * kBlockUnits);
  if (end - *k > room)
    end = *k + room;
  for (; *k < end; *k += 2 * kBlockUnits, *w += 2 * kBlockUnits) {
    uint16x8x4_t v = vld1q_u16_x4(text + *k);
    uint8x16x2_t low = {{LowBytes(v.val[0], v.val[1]),
                         LowBytes(v.val[2], v.val[3])}};
    vst1q_u8_x2(out + *w, low);
  }
}

void EncodeNeon(const char16_t* text, size_t length, size_t* i, char* out,
                size_t capacity, size_t* written) {
  const uint16_t* text16 = reinterpret_cast<const uint16_t*>(text);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  size_t k = *i, w = *written;
  while (k + kBlockUnits <= length) {
    Block block = Load(text + k);
    uint16_t top = TopLessOne(block);
    if (top < 0x7F) {
      if (capacity - w < kBlockUnits)
        break;
      vst1q_u8(bytes + w, LowBytes(block.a, block.b));
      w += kBlockUnits;
      k += kBlockUnits;
      EncodeAsciiRun(text16, length, bytes, capacity, &k, &w);
      continue;
    }
    if (top == kNul)
      break;
    if (top < 0x7FF) {
      size_t before = k;
      EncodeOneOrTwoRun(text16, length, bytes, capacity, &k, &w);
      if (k == before)
        break;  // no room
      continue;
    }
    if (top >= 0xD800 - 1) {
      size_t before = k;
      EncodeHalvesRun(text, length, bytes, capacity, &k, &w);
      if (k != before)
        continue;
    }
    size_t units;
    w += EncodeBeyondAscii(block, top, bytes + w, capacity - w, &units);
    if (units == 0)
      break;
    k += units;
  }
  *i = k;
  *written = w;
}

}  // namespace

// Every aarch64 processor has Advanced SIMD: the base instruction set.
extern const Kernel kNeonKernel = {"neon", kBlockUnits, SizeNeon, EncodeNeon,
                                   RunsAnywhere};

}  // namespace utf8
