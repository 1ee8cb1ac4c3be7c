// POSIX backend: Linux.
//
// Text crosses this boundary as lossless UTF-8 (utf8/utf8.h), so every
// byte of an argument or a setting comes back out as it went in.  Nothing
// is buffered in the process, so flushing needs no system call, and the
// console code page is a value the process remembers.
//
// A termination request (SIGINT, SIGTERM, SIGHUP) that comes while a Lock
// is held takes effect when it is left, as long as the stream moves:
// stop-posix.cc.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/stop-posix.h"
#include "utf8/utf8.h"

extern char** environ;

namespace platform {
namespace {

// A Lock is one word: 0 free, 1 held, 2 held with a thread waiting.
// Entering and leaving it free of contention is one atomic instruction
// each; a thread that finds it held sleeps on a futex instead of spinning.
typedef std::atomic<int> LockWord;
static_assert(sizeof(LockWord) <= sizeof(Lock::storage),
              "the lock word does not fit into Lock");

int process_argc;
char** process_argv;
uint32_t console_output_code_page = kUtf8CodePage;

// The file the kernel started as its name was given (AT_EXECFN), for when
// /proc/self/exe cannot be read.  A relative name resolves then as it did
// at start: randecho never changes its working folder.
const char* started_file;
bool started_through_loader;

LockWord* Word(Lock* lock) {
  return reinterpret_cast<LockWord*>(lock->storage);
}

void WaitWhileHeld(LockWord* word) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}
void WakeOneWaiter(LockWord* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void EnterContendedLock(LockWord* word) {
  while (word->exchange(2, std::memory_order_acquire) != 0)
    WaitWhileHeld(word);
}

// Decodes `size` bytes into `buffer` the way the Win32 text queries store
// text: as many units as fit before a closing NUL.  Returns the units the
// whole text needs, without the NUL.
size_t DecodeTerminated(const char* bytes, size_t size, char16_t* buffer,
                        uint32_t capacity) {
  if (capacity == 0)
    return utf8::DecodeLossless(bytes, size, nullptr, 0);
  size_t needed = utf8::DecodeLossless(bytes, size, buffer, capacity - 1);
  buffer[needed < capacity ? needed : capacity - 1] = 0;
  return needed;
}

// True when the kernel started the dynamic loader as the program and the
// loader then loaded this one (`ld.so randecho`): the program names an
// interpreter, yet the kernel loaded none.  /proc/self/exe then names the
// loader; the loader has set AT_EXECFN to this program's file.
bool StartedThroughLoader() {
  if (getauxval(AT_BASE) != 0)
    return false;
  const ElfW(Phdr)* headers =
      reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  size_t count = getauxval(AT_PHNUM);
  for (size_t i = 0; headers != nullptr && i < count; ++i)
    if (headers[i].p_type == PT_INTERP)
      return true;
  return false;
}

// The interpreter that the `#!` line of script `path` names, copied into
// `interpreter` (the kernel reads that line from the first 256 bytes); false
// when `path` is no script.
bool ScriptInterpreter(const char* path, char (&interpreter)[256]) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd == -1)
    return false;
  ssize_t size = read(fd, interpreter, sizeof(interpreter) - 1);
  close(fd);
  if (size < 2 || interpreter[0] != '#' || interpreter[1] != '!')
    return false;
  interpreter[size] = 0;
  char* start = interpreter + 2 + strspn(interpreter + 2, " \t");
  size_t length = strcspn(start, " \t\n");
  memmove(interpreter, start, length);
  interpreter[length] = 0;
  return length > 0;
}

// The file the kernel started, resolved into `bytes` (PATH_MAX + 1 of
// them); when that was a script, the interpreter it named, which is this
// program.
size_t StartedFileBytes(char* bytes) {
  if (started_file == nullptr || realpath(started_file, bytes) == nullptr)
    return 0;
  char interpreter[256];
  if (ScriptInterpreter(bytes, interpreter) &&
      realpath(interpreter, bytes) == nullptr)
    return 0;
  return strlen(bytes);
}

// /proc/self/exe into `bytes`: its length, or 0 when it cannot be read or
// does not fit, or names the loader rather than this program.
size_t SelfLink(char* bytes, size_t size) {
  if (started_through_loader)
    return 0;
  ssize_t length = readlink("/proc/self/exe", bytes, size);
  return length > 0 && static_cast<size_t>(length) < size
             ? static_cast<size_t>(length)
             : 0;
}

}  // namespace

// Writes to a pipe whose reader has gone, and beyond the file-size limit,
// fail (EPIPE, EFBIG) instead of ending the process.
void Start(int argc, char** argv) {
  process_argc = argc;
  process_argv = argv;
  started_file = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  started_through_loader = StartedThroughLoader();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  stop::DeferTerminationRequests();
}

Handle StdOutputHandle() { return STDOUT_FILENO; }

Handle StdErrorHandle() { return STDERR_FILENO; }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec left;
  left.tv_sec = ms / 1000;
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

// getrandom is one system call; the clock's first reading would fault in
// the pages of the vDSO, which cost more at start.
uint32_t RunSeed() {
  uint32_t seed;
  if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) == sizeof(seed))
    return seed;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000000000ULL + now.tv_nsec);
}

// The entries are argv's, decoded; a process started with no argv at all
// still gets its first entry, empty, as a Windows command line always has
// one.  Memory is the only thing the parse can lack, so that failure is
// std::bad_alloc, not a missing table.
char16_t** CommandLineArgv(int32_t* count) {
  int entries = process_argc > 0 ? process_argc : 1;
  size_t units = entries - process_argc;
  for (int i = 0; i < process_argc; ++i)
    units += utf8::DecodeLossless(process_argv[i], strlen(process_argv[i]),
                                  nullptr, 0) +
             1;
  size_t table_size = (entries + 1) * sizeof(char16_t*);
  void* block = malloc(table_size + units * sizeof(char16_t));
  if (block == nullptr)
    throw std::bad_alloc();

  char16_t** table = static_cast<char16_t**>(block);
  char16_t* text =
      reinterpret_cast<char16_t*>(static_cast<char*>(block) + table_size);
  if (process_argc == 0) {
    table[0] = text;
    text[0] = 0;
  }
  for (int i = 0; i < process_argc; ++i) {
    size_t size = strlen(process_argv[i]);
    size_t length = utf8::DecodeLossless(process_argv[i], size, text, units);
    table[i] = text;
    text[length] = 0;
    text += length + 1;
    units -= length + 1;
  }
  table[entries] = nullptr;
  *count = entries;
  return table;
}

void FreeArgv(char16_t** argv) { free(argv); }

// The path's bytes go to the heap, not the stack, which may be small.
uint32_t ExecutablePath(char16_t* buffer, uint32_t capacity) {
  // The usual path fits a small buffer on the stack, which start-up has
  // touched already; the rest go to the heap (the stack may be small).
  char small[256];
  char* bytes = small;
  size_t size = SelfLink(small, sizeof(small));
  if (size == 0) {
    const size_t kBytes = PATH_MAX + 1;
    bytes = static_cast<char*>(malloc(kBytes));
    if (bytes == nullptr)
      return 0;
    size = SelfLink(bytes, kBytes);
    if (size == 0)
      size = StartedFileBytes(bytes);
  }
  size_t needed = size == 0 || capacity == 0
                      ? 0
                      : DecodeTerminated(bytes, size, buffer, capacity);
  if (bytes != small)
    free(bytes);
  // Cut to fit, GetModuleFileNameW returns the capacity itself.
  return needed < capacity ? static_cast<uint32_t>(needed) : capacity;
}

// The value of the entry of `environ` whose name encodes `name`, or null.
// An empty name, or one with '=' in it, names no entry.
const char* FindEnvironmentValue(const char16_t* name) {
  typedef std::char_traits<char16_t> Traits;
  size_t length = Traits::length(name);
  if (length == 0 || Traits::find(name, length, u'=') != nullptr)
    return nullptr;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = strchr(*entry, '=');
    if (equals != nullptr &&
        utf8::EncodesTo(name, length, *entry, equals - *entry))
      return equals + 1;
  }
  return nullptr;
}

uint32_t EnvironmentVariable(const char16_t* name, char16_t* buffer,
                             uint32_t capacity) {
  const char* value = FindEnvironmentValue(name);
  if (value == nullptr)
    return 0;
  size_t needed = DecodeTerminated(value, strlen(value), buffer, capacity);
  // Too small, GetEnvironmentVariableW returns the units needed with the NUL.
  return static_cast<uint32_t>(needed < capacity ? needed : needed + 1);
}

bool SameTextIgnoringCase(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = (*a >= u'A' && *a <= u'Z') ? *a + (u'a' - u'A') : *a;
    char16_t y = (*b >= u'A' && *b <= u'Z') ? *b + (u'a' - u'A') : *b;
    if (x != y)
      return false;
    if (x == 0)
      return true;
  }
}

void CopyTextPadded(char16_t* dest, const char16_t* source, size_t count) {
  size_t i = 0;
  for (; i < count && source[i] != 0; ++i)
    dest[i] = source[i];
  for (; i < count; ++i)
    dest[i] = 0;
}

int WideToMultiByte(uint32_t code_page, const char16_t* text, size_t length,
                    char* out, int out_size) {
  if (code_page != kUtf8CodePage || out_size < 0)
    return 0;
  if (out_size == 0) {
    size_t needed = utf8::EncodedSize(text, length) + 1;
    return needed > static_cast<size_t>(INT_MAX) ? 0 : static_cast<int>(needed);
  }
  size_t written = utf8::Encode(text, length, out, out_size - 1);
  if (written == utf8::kNoRoom)
    return 0;
  out[written] = 0;
  return static_cast<int>(written + 1);
}

namespace {

// The rest of a write that the first call did not finish: resumes after a
// signal and after a partial write, and waits for room on a descriptor
// that is non-blocking and full.  A stream that stops taking bytes while
// a termination request waits is left to the stop logic, which hears of
// every call.
// (Out of line, so that the common case saves no registers for it.)
__attribute__((noinline, cold)) bool WriteRest(Handle handle, const char* p,
                                               size_t left, ssize_t written) {
  for (;;) {
    if (written > 0) {
      p += written;
      left -= static_cast<size_t>(written);
      if (left == 0)
        return true;
    } else if (written == 0) {
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd ready = {handle, POLLOUT, 0};
      if (poll(&ready, 1, -1) == -1 && errno != EINTR)
        return false;
    } else if (errno != EINTR) {
      return false;
    }
    stop::WriteReturned(written);
    written = write(handle, p, left);
  }
}

}  // namespace

// All bytes or failure; one write when it takes them all.
bool Write(Handle handle, const void* bytes, uint32_t count) {
  ssize_t written = write(handle, bytes, count);
  if (written == static_cast<ssize_t>(count))
    return true;
  return WriteRest(handle, static_cast<const char*>(bytes), count, written);
}

void Flush(Handle) {}

bool IsConsole(Handle) { return false; }

uint32_t ConsoleOutputCodePage() { return console_output_code_page; }

void SetConsoleOutputCodePage(uint32_t code_page) {
  console_output_code_page = code_page;
}

void InitializeLock(Lock* lock) { new (lock->storage) LockWord(0); }

void EnterLock(Lock* lock) {
  stop::LockEntered();
  int free = 0;
  if (!Word(lock)->compare_exchange_strong(free, 1, std::memory_order_acquire))
    EnterContendedLock(Word(lock));
}

void LeaveLock(Lock* lock) {
  if (Word(lock)->exchange(0, std::memory_order_release) == 2)
    WakeOneWaiter(Word(lock));
  stop::LockLeft();
}

void DeleteLock(Lock* lock) { Word(lock)->~LockWord(); }

}  // namespace platform
