/*
 * Holds up to kCapacity bytes in one heap buffer and hands them to platform::Write when the next
 * piece does not fit, or on Finish. A piece that does not fit and is a whole buffer or more goes
 * straight out after the buffer is drained, so the bytes keep their order.
 */
#include "plan/sink.h"

#include <cstring>

#include "platform/files.h"

Sink::Sink(platform::Handle handle)
    : handle_(handle), buffer_(new char[kCapacity]) {}

void Sink::WriteOut(const char* bytes, size_t size) {
  // platform::Write takes 32-bit counts.
  const size_t kLargestWrite = size_t{1} << 30;
  // After a failure the rest is skipped, and Drain still empties the buffer.
  while (size > 0 && !failed()) {
    size_t part = size < kLargestWrite ? size : kLargestWrite;
    if (!platform::Write(handle_, bytes, static_cast<uint32_t>(part)))
      error_ = platform::LastErrorText();
    bytes += part;
    size -= part;
  }
}

void Sink::Drain() {
  WriteOut(buffer_.get(), used_);
  used_ = 0;
}

void Sink::Append(const char* bytes, size_t size) {
  if (size > kCapacity - used_) {
    Drain();
    if (size >= kCapacity) {
      WriteOut(bytes, size);
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes, size);
  used_ += size;
}

void Sink::AppendDecimal(uint32_t number) {
  char digits[10];
  char* first = digits + sizeof(digits);
  // Digits fill the array from its end: 4294967295 takes all ten places, and 0 gives the single
  // digit "0".
  do {
    *--first = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  Append(first, static_cast<size_t>(digits + sizeof(digits) - first));
}

bool Sink::Finish() {
  Drain();
  return !failed();
}
