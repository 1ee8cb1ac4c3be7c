// kernel_count KERNEL POOL LINES: sizes and encodes the text of one pool
// LINES times with one kernel, as a line of randecho does (EncodedSize,
// then Encode into a buffer of that size), and prints the text's units and
// bytes.  Run under callgrind, the instructions of LINES lines less those
// of none are the kernel's count for the pool: bench/kernels.sh does that.
//
// The pools are the long texts of bench/bench.py, each 1 KiB of UTF-8 of
// one kind: ASCII, two bytes a character (Russian prose, with its spaces
// and stops), three (Japanese prose) and four (emoji between spaces:
// surrogate pairs); and Japanese prose with an emoji in each clause, where
// units of three bytes and surrogate pairs share blocks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utf8/kernel.h"
#include "utf8/utf8.h"

namespace {

struct Pool {
  const char* name;
  const char* sentence;  // repeated, then cut to 1 KiB at a character
};

const Pool kPools[] = {
    {"ascii", "k"},
    {"2-byte", "Съешь же ещё этих мягких французских булок, да выпей чаю. "},
    {"3-byte",
     "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
     "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶"
     "している。"},
    {"emoji", "😀 😃 😄 😁 😆 😅 🤣 😂 🙂 🙃 "},
    {"3-byte+emoji", "吾輩は猫である😀名前はまだ無い😃どこで生れたかとんと見当がつかぬ🤣"},
};

const size_t kPoolBytes = 1024;

// The sentence repeated to kPoolBytes, less the character that the cut
// would split.
std::string PoolText(const char* sentence) {
  std::string text;
  while (text.size() <= kPoolBytes)
    text += sentence;
  size_t end = kPoolBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

const utf8::Kernel* FindKernel(const char* name) {
  for (const utf8::Kernel* const* kernel = utf8::kKernels; *kernel != nullptr;
       ++kernel)
    if (std::strcmp((*kernel)->name, name) == 0)
      return *kernel;
  return std::strcmp(name, "scalar") == 0 ? &utf8::kScalarKernel : nullptr;
}

const Pool* FindPool(const char* name) {
  for (const Pool& pool : kPools)
    if (std::strcmp(pool.name, name) == 0)
      return &pool;
  return nullptr;
}

int Usage() {
  std::fprintf(stderr, "usage: kernel_count KERNEL POOL LINES\nkernels:");
  for (const utf8::Kernel* const* kernel = utf8::kKernels; *kernel != nullptr;
       ++kernel)
    std::fprintf(stderr, " %s", (*kernel)->name);
  std::fprintf(stderr, " scalar\npools:");
  for (const Pool& pool : kPools)
    std::fprintf(stderr, " %s", pool.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    return Usage();
  const utf8::Kernel* kernel = FindKernel(argv[1]);
  const Pool* pool = FindPool(argv[2]);
  if (kernel == nullptr || pool == nullptr)
    return Usage();
  if (!kernel->runs_here()) {
    std::fprintf(stderr, "kernel_count: the processor cannot run %s\n",
                 kernel->name);
    return 1;
  }
  long lines = std::atol(argv[3]);

  std::string bytes = PoolText(pool->sentence);
  std::u16string text(
      utf8::DecodeLossless(bytes.data(), bytes.size(), nullptr, 0), u'\0');
  utf8::DecodeLossless(bytes.data(), bytes.size(), &text[0], text.size());
  std::vector<char> out(bytes.size());

  // The check comes after the lines, so that they count only the kernel.
  size_t total = 0;
  for (long line = 0; line < lines; ++line) {
    size_t size = utf8::EncodedSizeWith(*kernel, text.data(), text.size());
    total += utf8::EncodeWith(*kernel, text.data(), text.size(), out.data(),
                              size);
  }
  if (total != lines * bytes.size() ||
      (lines > 0 && std::memcmp(out.data(), bytes.data(), bytes.size()) != 0)) {
    std::fprintf(stderr, "kernel_count: %s got the %s text wrong\n",
                 kernel->name, pool->name);
    return 1;
  }
  std::printf("%zu units, %zu bytes\n", text.size(), bytes.size());
  return 0;
}
