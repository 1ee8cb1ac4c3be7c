// Bytes to a handle in large writes: a plan of millions of lines costs a
// write per 64 KiB, not one per line.  The first write that fails ends
// the sink's writing and keeps what the system said of it; Finish says
// whether all of it went out.
#ifndef RANDECHO_PLAN_SINK_H_
#define RANDECHO_PLAN_SINK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

class Sink {
 public:
  explicit Sink(platform::Handle handle);

  void Append(const char* bytes, size_t size);
  void AppendDecimal(uint32_t number);
  // Writes what is held; true when every write took all its bytes.
  bool Finish();
  bool failed() const { return !error_.empty(); }
  // What the system said of the write that failed.
  const std::u16string& error() const { return error_; }

 private:
  void Drain();
  void WriteOut(const char* bytes, size_t size);

  static const size_t kCapacity = 64 * 1024;
  platform::Handle handle_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  std::u16string error_;
};

#endif  // RANDECHO_PLAN_SINK_H_
