// UTF-8 <-> UTF-16 without loss, for systems whose native text is bytes.
//
// A byte that is not part of well-formed UTF-8 decodes to the lone surrogate
// U+DC00 + byte (U+DC80..U+DCFF), and encoding writes such a surrogate back
// as that byte, so any byte string without a NUL survives the round trip
// unchanged.  Other lone surrogates encode as U+FFFD.  Encoding ends at a
// NUL unit, as the text of a C string does.
#ifndef RANDECHO_UTF8_UTF8_H_
#define RANDECHO_UTF8_UTF8_H_

#include <cstddef>

namespace utf8 {

// Decodes `size` bytes, storing at most `capacity` units in `out`.
// Returns the number of units the whole text needs.
size_t DecodeLossless(const char* bytes, size_t size, char16_t* out,
                      size_t capacity);

// What Encode returns when the bytes do not fit.
const size_t kNoRoom = static_cast<size_t>(-1);

// Bytes that the text needs: its units up to the first NUL, at most
// `length` of them.
size_t EncodedSize(const char16_t* text, size_t length);

// Writes those bytes to `out`, which holds `capacity`; returns their
// number, or kNoRoom when they do not fit (then `out` holds some of them).
size_t Encode(const char16_t* text, size_t length, char* out, size_t capacity);

// True when `length` units of `text` encode to exactly the `size` bytes at
// `bytes`.  Needs no buffer beyond a small one on the stack.
bool EncodesTo(const char16_t* text, size_t length, const char* bytes,
               size_t size);

}  // namespace utf8

#endif  // RANDECHO_UTF8_UTF8_H_
