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
// starts with it: the kernel takes 15 units then.
//
// Every block beyond ASCII is worked in bytes: the low and the high bytes
// of its 16 units apart (vuzp1, vuzp2), lo and hi, 16 lanes each.  A
// unit's kind is in its high byte: three bytes or more from hi >= 0x08,
// a high half at hi & 0xFC == 0xD8, a low one at 0xDC.  Halves pair when
// the lanes of low halves are those of high halves moved on by one (vext).
//
// Sizing: 1 byte a unit, + 1 for each beyond ASCII, + 1 for each of three
// or more, - 1 for each half of a pair (2 bytes each, 4 a pair).
//
// Encoding takes each kind of block its own way:
//   plain ASCII (the usual case, found first and alone): the low bytes of
//     its units (vuzp1), 16 bytes; after such a block, runs of 32 units
//     (four vectors, one test) as long as they last, in both passes;
//   every unit three bytes: the three byte planes, stored interleaved
//     (vst3): 48 bytes;
//   every unit one or two bytes, or half of a pair: each unit's bytes
//     from two planes, its first and its second byte; a bit a unit says
//     whether it has a second, and the 8 bits of each half of the block
//     index a table of byte selections (vqtbl1q over that half's P0 and
//     P1) that packs them in one 16-byte store; such blocks go in runs of
//     their own (one or two bytes; with halves), as do their sizes, two
//     blocks at a time where no halves are;
//   any other (units of three bytes among others): 4 units at a time,
//     2 bits a unit (n - 1), a table of selections over the three planes
//     (vqtbl3q), at most 12 bytes in one 16-byte store: such a block
//     needs 3 * 16 + 4 bytes of room.
// The planes, per unit, in the order the bytes are written:
//   unit            first (P0)            second (P1)          third (P2)
//   ASCII           u
//   two bytes       110yyyyy (u >> 6)     10xxxxxx (u & 0x3F)
//   three bytes     1110zzzz (u >> 12)    10yyyyyy (u >> 6)    10xxxxxx
// (for a unit below 0x800, u >> 6 is hi << 2 | lo >> 6; u >> 12 is
// hi >> 4)
//   high half       11110www              10wwvvvv
//   low half        10vvyyyy              10xxxxxx
// where the pair's character c is 0x10000 + ((high - 0xD800) << 10) +
// (low - 0xDC00): the high half gives its first two bytes from
// w = (high & 0x3FF) + 0x40 (c >> 10: 11110 and w >> 8, which is
// (hi & 3) + the carry of lo + 0x40; 10 and (w >> 2) & 0x3F, which is
// (lo + 0x40, modulo 256) >> 2), the low half the last two, with the two
// low bits of the high half before it (vext: each lane's previous unit).
#include <arm_neon.h>

#include <cstdint>

#include "utf8/kernel.h"

namespace utf8 {
namespace {

// Bytes that a mixed block's stores may write beyond its bytes: the last
// group of four units stores 16 bytes for at most 12.
const size_t kStoreSlack = 4;

// A byte selection that packs units' bytes out of planes, and how many it
// packs.  kNoByte selects 0, also with 12 added (the last group).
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

// Four units of one to three bytes, from P0, P1 and P2 of 16 units each
// (unit j's bytes at j, 16 + j, 32 + j): the units' codes n - 1, two bits
// each, unit 0 lowest.  Code 3 does not occur.
constexpr Selection MixedFor(unsigned codes) {
  Selection s{};
  uint8_t k = 0;
  for (unsigned j = 0; j < 4; ++j) {
    unsigned n = ((codes >> (2 * j)) & 3) + 1;
    for (unsigned b = 0; b < n; ++b)
      s.index[k++] = static_cast<uint8_t>(16 * b + j);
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
  uint16x8_t one = vdupq_n_u16(1);
  return vmaxvq_u16(vmaxq_u16(vsubq_u16(block.a, one),
                              vsubq_u16(block.b, one)));
}

// The same for two blocks.
uint16_t TopLessOne(const uint16x8x4_t& v) {
  uint16x8_t one = vdupq_n_u16(1);
  return vmaxvq_u16(vmaxq_u16(
      vmaxq_u16(vsubq_u16(v.val[0], one), vsubq_u16(v.val[1], one)),
      vmaxq_u16(vsubq_u16(v.val[2], one), vsubq_u16(v.val[3], one))));
}

const uint16_t kNul = 0xFFFF;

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

// -1 in the lanes of the units of each kind.
uint8x16_t BeyondAscii(const Split& s) {
  return vorrq_u8(vtstq_u8(s.hi, s.hi), vcgeq_u8(s.lo, Bytes(0x80)));
}

uint8x16_t ThreeOrMore(const Split& s) { return vcgeq_u8(s.hi, Bytes(0x08)); }

uint8x16_t HighHalves(const Split& s) {
  return vceqq_u8(vandq_u8(s.hi, Bytes(0xFC)), Bytes(0xD8));
}

uint8x16_t LowHalves(const Split& s) {
  return vceqq_u8(vandq_u8(s.hi, Bytes(0xFC)), Bytes(0xDC));
}

// The units that a block takes, given its halves: 16, or 15 when its last
// unit is a high half; 0 when a half is not part of a pair.
size_t PairedUnits(uint8x16_t high, uint8x16_t low) {
  if (vmaxvq_u8(veorq_u8(low, vextq_u8(Bytes(0), high, 15))) != 0)
    return 0;
  return vgetq_lane_u8(high, 15) != 0 ? kBlockUnits - 1 : kBlockUnits;
}

// The units that a block of units of one or two bytes and halves of pairs
// takes; 0 for a block of another kind, or with a NUL or a half that is
// not part of a pair.
inline size_t HalvesBlockUnits(const Split& s) {
  uint8x16_t high = HighHalves(s), low = LowHalves(s);
  uint8x16_t three = vbicq_u8(ThreeOrMore(s), vorrq_u8(high, low));
  uint8x16_t nul = vceqzq_u8(vorrq_u8(s.lo, s.hi));
  if (vmaxvq_u8(vorrq_u8(three, nul)) != 0)
    return 0;
  return PairedUnits(high, low);
}

// Minus the count of the lanes of masks `m` (-1 each), as a count.
size_t Count(uint8x16_t m) { return static_cast<uint8_t>(0 - vaddvq_u8(m)); }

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
    bytes += kBlockUnits + Count(BeyondAscii(split));
    // A high half left out: it counted 2.
    bytes -= 2 * (kBlockUnits - units);
    kk += units;
  }
  *k = kk;
  *total = bytes;
}

// The bytes of a block without a NUL, the units it takes in *units (0:
// none); it has no half when !maybe_halves.  Each unit takes 1 byte, + 1
// beyond ASCII, + 1 for three or more, - 1 for a half.
size_t BlockBytes(const Block& block, bool maybe_halves, size_t* units) {
  Split s = SplitBytes(block);
  // Masks are -1: -(beyond ASCII + three or more - half) a unit.
  uint8x16_t counted = vaddq_u8(BeyondAscii(s), ThreeOrMore(s));
  *units = kBlockUnits;
  if (maybe_halves) {
    uint8x16_t high = HighHalves(s), low = LowHalves(s);
    *units = PairedUnits(high, low);
    counted = vsubq_u8(counted, vorrq_u8(high, low));
  }
  size_t bytes = kBlockUnits + Count(counted);
  // A high half left out: it counted 2.
  return *units == kBlockUnits ? bytes : bytes - 2;
}

// Blocks whose units all take one or two bytes (1 to 0x7FF), from
// text[*k] on, as long as they last, two at a time while there are two:
// *k and *total advanced past them.
void SizeOneOrTwoRun(const uint16_t* text, size_t length, size_t* k,
                     size_t* total) {
  const uint16x8_t ascii_top = vdupq_n_u16(0x7F);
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
    bytes += kBlockUnits + Count(BeyondAscii(SplitBytes(block)));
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

// Each unit's second byte as a unit of three bytes has it, and its last.
uint8x16_t Middle(const Split& s) {
  return vorrq_u8(vorrq_u8(vandq_u8(vshlq_n_u8(s.hi, 2), Bytes(0x3C)),
                           vshrq_n_u8(s.lo, 6)),
                  Bytes(0x80));
}

uint8x16_t Trail(const Split& s) {
  return vorrq_u8(vandq_u8(s.lo, Bytes(0x3F)), Bytes(0x80));
}

// The first bytes of units of one or two bytes.
uint8x16_t OneOrTwoFirst(const Split& s, uint8x16_t beyond_ascii) {
  return vbslq_u8(
      beyond_ascii,
      vorrq_u8(vorrq_u8(vshlq_n_u8(s.hi, 2), vshrq_n_u8(s.lo, 6)),
               Bytes(0xC0)),
      s.lo);
}

// The first bytes of the halves of pairs, and the second of the high
// ones, over `first` and `second` (a low half's second is its last:
// Trail).
void PutHalves(const Split& s, uint8x16_t high, uint8x16_t low,
               uint8x16_t* first, uint8x16_t* second) {
  uint8x16_t hi2 = vandq_u8(s.hi, Bytes(3));
  uint8x16_t carry = vshrq_n_u8(vcgeq_u8(s.lo, Bytes(0xC0)), 7);
  uint8x16_t previous = vextq_u8(Bytes(0), s.lo, 15);
  uint8x16_t low_first = vorrq_u8(
      vorrq_u8(vshlq_n_u8(vandq_u8(previous, Bytes(3)), 4),
               vorrq_u8(vshlq_n_u8(hi2, 2), vshrq_n_u8(s.lo, 6))),
      Bytes(0x80));
  *first = vbslq_u8(high, vorrq_u8(vaddq_u8(hi2, carry), Bytes(0xF0)), *first);
  *first = vbslq_u8(low, low_first, *first);
  *second = vbslq_u8(
      high, vorrq_u8(vshrq_n_u8(vaddq_u8(s.lo, Bytes(0x40)), 2), Bytes(0x80)),
      *second);
}

// Room a block needs, by kind.
const size_t kOneOrTwoRoom = 2 * kBlockUnits;
const size_t kThreeRoom = 3 * kBlockUnits;
const size_t kMixedRoom = 3 * kBlockUnits + kStoreSlack;

// A block of units of one or two bytes, or halves of pairs when `halves`:
// 16 + the units beyond ASCII.
inline size_t EncodeOneOrTwoBlock(const Split& s, bool halves, uint8_t* out) {
  const uint8_t kBit[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                            1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t beyond_ascii = BeyondAscii(s);
  uint8x16_t first = OneOrTwoFirst(s, beyond_ascii);
  uint8x16_t second = Trail(s);
  if (halves)
    PutHalves(s, HighHalves(s), LowHalves(s), &first, &second);
  uint8x16_t bits = vandq_u8(beyond_ascii, vld1q_u8(kBit));
  unsigned from_a = vaddv_u8(vget_low_u8(bits));
  unsigned from_b = vaddv_u8(vget_high_u8(bits));
  // The first and second bytes of the first 8 units, then of the others.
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

// Units of three bytes alone: 48 bytes.
inline size_t EncodeThree(const Split& s, uint8_t* out) {
  uint8x16x3_t bytes = {
      {vorrq_u8(vshrq_n_u8(s.hi, 4), Bytes(0xE0)), Middle(s), Trail(s)}};
  vst3q_u8(out, bytes);
  return 3 * kBlockUnits;
}

// Any units, four at a time; the halves' bytes when `halves`.  Writes up
// to 4 bytes beyond its own.
inline size_t EncodeMixed(const Split& s, bool halves, uint8_t* out) {
  const uint8_t kWeights[16] = {1, 4, 16, 64, 1, 4, 16, 64,
                                1, 4, 16, 64, 1, 4, 16, 64};
  uint8x16_t beyond_ascii = BeyondAscii(s);
  uint8x16_t three = ThreeOrMore(s);
  uint8x16_t high = HighHalves(s), low = LowHalves(s);
  uint8x16_t first = vbslq_u8(three, vorrq_u8(vshrq_n_u8(s.hi, 4), Bytes(0xE0)),
                              OneOrTwoFirst(s, beyond_ascii));
  // A half is no unit of three bytes: a low one ends with Trail.
  uint8x16_t second =
      vbslq_u8(vbicq_u8(three, vorrq_u8(high, low)), Middle(s), Trail(s));
  if (halves)
    PutHalves(s, high, low, &first, &second);
  uint8x16x3_t planes = {{first, second, Trail(s)}};
  // Masks are -1: n - 1 = half - beyond ASCII - three or more.
  uint8x16_t codes =
      vsubq_u8(vsubq_u8(vorrq_u8(high, low), beyond_ascii), three);
  // The codes of each group of four units, 2 bits a unit, in its lane.
  uint8x16_t keys = vmulq_u8(codes, vld1q_u8(kWeights));
  keys = vpaddq_u8(keys, keys);
  keys = vpaddq_u8(keys, keys);
  size_t n = 0;
  for (unsigned group = 0; group < 4; ++group) {
    unsigned key = vgetq_lane_u8(keys, 0);
    keys = vextq_u8(keys, keys, 1);
    // The group's units are 4 * group further on in each plane.
    uint8x16_t index = vaddq_u8(vld1q_u8(kMixed.index[key]),
                                Bytes(static_cast<uint8_t>(4 * group)));
    vst1q_u8(out + n, vqtbl3q_u8(planes, index));
    n += kMixed.bytes[key];
  }
  return n;
}

// A block beyond ASCII, without a NUL, that no run took (a unit of three
// bytes among it, or a half not part of a pair), at `out` with `room`
// bytes: the bytes written, and the units taken in *units (0: none).
size_t EncodeBeyondAscii(const Block& block, uint16_t top, uint8_t* out,
                         size_t room, size_t* units) {
  Split s = SplitBytes(block);
  bool halves = false;
  *units = kBlockUnits;
  if (top >= 0xD800 - 1) {
    uint8x16_t high = HighHalves(s), low = LowHalves(s);
    halves = vmaxvq_u8(vorrq_u8(high, low)) != 0;
    *units = PairedUnits(high, low);
  }
  if (*units == 0)
    return 0;
  size_t n;
  if (!halves && vminvq_u16(vminq_u16(block.a, block.b)) >= 0x800) {
    if (room < kThreeRoom)
      return *units = 0;
    n = EncodeThree(s, out);
  } else {
    if (room < kMixedRoom)
      return *units = 0;
    n = EncodeMixed(s, halves, out);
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
    size_t before = k;
    if (top < 0x7FF) {
      EncodeOneOrTwoRun(text16, length, bytes, capacity, &k, &w);
      if (k == before)
        break;  // no room
      continue;
    }
    if (top >= 0xD800 - 1) {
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
