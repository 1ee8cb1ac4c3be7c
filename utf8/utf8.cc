#include "utf8/utf8.h"

#include <cstdint>
#include <cstring>

#include "utf8/kernel.h"

namespace utf8 {
namespace {

const char32_t kReplacement = 0xFFFD;
const char16_t kEscapeBase = 0xDC00;  // + the byte that was not UTF-8

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsEscapedByte(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Appends units to a bounded buffer while counting every one appended.
struct Sink {
  char16_t* out;
  size_t capacity;
  size_t count;

  void Put(char32_t unit) {
    if (count < capacity)
      out[count] = static_cast<char16_t>(unit);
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

}  // namespace

size_t DecodeLossless(const char* bytes, size_t size, char16_t* out,
                      size_t capacity) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
  Sink sink = {out, capacity, 0};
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

bool IsPlainAscii(char32_t unit) { return unit - 1 < 0x7F; }  // but NUL

// Unit by unit from text[*i] until `stop` (a surrogate pair that starts
// before it is taken whole), runs of plain ASCII in a loop of their own.
// False at a NUL, and for Encode when `out` is full: *written is kNoRoom
// then.
inline bool SizeUnits(const char16_t* text, size_t length, size_t stop,
                      size_t* i, size_t* bytes) {
  size_t k = *i, beyond_units = *bytes - k;  // bytes = units + beyond_units
  for (;;) {
    while (k < stop && IsPlainAscii(text[k]))
      ++k;
    if (k >= stop || text[k] == 0)
      break;
    char32_t c;
    size_t units = ReadCharacter(text, k, length, &c);
    beyond_units += CharacterSize(c) - units;
    k += units;
  }
  *i = k;
  *bytes = k + beyond_units;
  return k >= stop;
}

inline bool EncodeUnits(const char16_t* text, size_t length, size_t stop,
                        size_t* i, char* out, size_t capacity,
                        size_t* written) {
  size_t k = *i, w = *written;
  for (;;) {
    if (k < stop && IsPlainAscii(text[k])) {
      size_t ascii_end = capacity - w < stop - k ? k + (capacity - w) : stop;
      for (; k < ascii_end && IsPlainAscii(text[k]); ++k, ++w)
        out[w] = static_cast<char>(text[k]);
    }
    if (k >= stop || text[k] == 0)
      break;
    char32_t c;
    size_t units = ReadCharacter(text, k, length, &c);
    size_t size = CharacterSize(c);
    if (size > capacity - w) {
      *written = kNoRoom;
      return false;
    }
    PutCharacter(c, size, out + w);
    k += units;
    w += size;
  }
  *i = k;
  *written = w;
  return k >= stop;
}

// What the blocks left of a long text: unit by unit where a block does
// not fit (a NUL, a surrogate, a unit the kernel does not take, or,
// encoding, too near the end of `out`), then blocks again.  Out of line:
// most texts end in their blocks.
__attribute__((noinline)) size_t SizeRest(const Kernel& kernel,
                                          const char16_t* text, size_t length,
                                          size_t i, size_t bytes) {
  for (;;) {
    size_t stop = i + kBlockUnits < length ? i + kBlockUnits : length;
    if (!SizeUnits(text, length, stop, &i, &bytes) || i >= length)
      return bytes;
    if (length - i >= kernel.min_units)
      kernel.size(text, length, &i, &bytes);
  }
}

__attribute__((noinline)) size_t EncodeRest(const Kernel& kernel,
                                            const char16_t* text, size_t length,
                                            char* out, size_t capacity,
                                            size_t i, size_t written) {
  for (;;) {
    size_t stop = i + kBlockUnits < length ? i + kBlockUnits : length;
    if (!EncodeUnits(text, length, stop, &i, out, capacity, &written) ||
        i >= length)
      return written;
    if (length - i >= kernel.min_units)
      kernel.encode(text, length, &i, out, capacity, &written);
  }
}

void NoBlocks(const char16_t*, size_t, size_t*, size_t*) {}
void NoBlocks(const char16_t*, size_t, size_t*, char*, size_t, size_t*) {}

}  // namespace

extern const Kernel kScalarKernel = {"scalar", static_cast<size_t>(-1),
                                     NoBlocks, NoBlocks, RunsAnywhere};

size_t EncodedSizeWith(const Kernel& kernel, const char16_t* text,
                       size_t length) {
  size_t i = 0, bytes = 0;
  if (length < kernel.min_units) {  // too short for any block
    SizeUnits(text, length, length, &i, &bytes);
    return bytes;
  }
  kernel.size(text, length, &i, &bytes);
  return i < length ? SizeRest(kernel, text, length, i, bytes) : bytes;
}

size_t EncodeWith(const Kernel& kernel, const char16_t* text, size_t length,
                  char* out, size_t capacity) {
  size_t i = 0, written = 0;
  if (length < kernel.min_units) {  // too short for any block
    EncodeUnits(text, length, length, &i, out, capacity, &written);
    return written;
  }
  kernel.encode(text, length, &i, out, capacity, &written);
  return i < length
             ? EncodeRest(kernel, text, length, out, capacity, i, written)
             : written;
}

size_t EncodedSize(const char16_t* text, size_t length) {
  return EncodedSizeWith(ChosenKernel(), text, length);
}

size_t Encode(const char16_t* text, size_t length, char* out, size_t capacity) {
  return EncodeWith(ChosenKernel(), text, length, out, capacity);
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
