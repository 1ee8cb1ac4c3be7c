#include "Unit_WideStrUtils/WideStrUtils.h"

#include <cstring>
#include <memory>
#include <string_view>

namespace {

const char LineEnd[2] = {'\r', '\n'};
// The message is kept with a line end behind it, so that a line whose
// conversion buffer cannot be had still goes out in one write.
const char kMemFailLine[] = "WriteFileW: Memory allocation failed !!!\n\r\n";
const std::string_view kMemFailText(kMemFailLine,
                                    sizeof(kMemFailLine) - 1 - sizeof(LineEnd));

const uint32_t kFirstPathCapacity = 256;
const uint32_t kLastPathCapacity = 1u << 20;

int32_t InitCount;
platform::Lock UtilsLock;
char16_t** ArgvTable;
int32_t ArgvCount;
std::string_view MemFailMessage;

typedef std::unique_ptr<char16_t[]> UnitBuffer;

// Grows `buffer` from `old_capacity` to `new_capacity` units keeping its
// units; when memory runs out it throws and leaves `buffer` as it was.
void GrowUnitBuffer(UnitBuffer& buffer, uint32_t old_capacity,
                    uint32_t new_capacity) {
  UnitBuffer grown(new char16_t[new_capacity]);
  std::memcpy(grown.get(), buffer.get(), old_capacity * sizeof(char16_t));
  buffer = std::move(grown);
}

// Enters and leaves UtilsLock with the scope, also when an exception
// passes through it.
class UtilsLockGuard {
 public:
  UtilsLockGuard() { platform::EnterLock(&UtilsLock); }
  ~UtilsLockGuard() { platform::LeaveLock(&UtilsLock); }
  UtilsLockGuard(const UtilsLockGuard&) = delete;
  UtilsLockGuard& operator=(const UtilsLockGuard&) = delete;
};

}  // namespace

void WideStrUtilsInitialization() {
  if (InitCount-- != 0)
    return;
  ArgvTable = nullptr;
  ArgvCount = 0;
  MemFailMessage = kMemFailText;
  platform::InitializeLock(&UtilsLock);
}

void WideStrUtilsFinalization() {
  if (++InitCount != 0)
    return;
  if (ArgvTable != nullptr) {
    platform::FreeArgv(ArgvTable);
    ArgvTable = nullptr;
  }
  platform::DeleteLock(&UtilsLock);
  MemFailMessage = std::string_view();
}

bool SetWideFromBuffer(WideString& dest, const char16_t* source,
                       int32_t length) {
  try {
    if (length < 1)
      WideString().swap(dest);
    else
      WideString(static_cast<size_t>(length), u'\0').swap(dest);
  } catch (...) {
    return false;
  }
  if (length < 1)
    return true;
  platform::CopyTextPadded(&dest[0], source, static_cast<size_t>(length));
  return true;
}

bool LoadArgv() {
  UtilsLockGuard guard;
  if (ArgvTable != nullptr)
    return true;
  ArgvTable = platform::CommandLineArgv(&ArgvCount);
  return ArgvTable != nullptr && ArgvCount > 0;
}

WideString ModuleFileNameW() {
  WideString result;
  try {
    uint32_t size = kFirstPathCapacity;
    UnitBuffer buffer(new char16_t[size]());
    uint32_t len = platform::ExecutablePath(buffer.get(), size);
    while (len >= size && size < kLastPathCapacity) {
      GrowUnitBuffer(buffer, size, size * 2);
      size *= 2;
      len = platform::ExecutablePath(buffer.get(), size);
    }
    SetWideFromBuffer(result, buffer.get(), static_cast<int32_t>(len));
  } catch (...) {
    result.clear();
  }
  return result;
}

int32_t ParamCountW() {
  if (!LoadArgv())
    return 0;
  return ArgvCount;
}

WideString ParamStrW(int32_t index) {
  if (index == 0)
    return ModuleFileNameW();
  if (index < 0 || !LoadArgv() || index >= ArgvCount)
    return WideString();
  return WideString(ArgvTable[index]);
}

namespace {

// MemFailMessage, followed by CR LF when `line_end` is set.
bool WriteMemFailMessage(platform::Handle handle, bool line_end) {
  if (MemFailMessage.empty())
    return !line_end || platform::Write(handle, LineEnd, sizeof(LineEnd));
  size_t size = MemFailMessage.size() + (line_end ? sizeof(LineEnd) : 0);
  return platform::Write(handle, MemFailMessage.data(),
                         static_cast<uint32_t>(size));
}

}  // namespace

bool WriteFileW(platform::Handle handle, const char16_t* text, size_t length,
                uint32_t code_page, bool line_end) {
  int n = platform::WideToMultiByte(code_page, text, length, nullptr, 0);
  std::unique_ptr<char[]> buffer;
  try {
    buffer.reset(new char[static_cast<size_t>(n) + 1]());
  } catch (...) {
    WriteMemFailMessage(handle, line_end);
    return false;
  }
  int m =
      platform::WideToMultiByte(code_page, text, length, buffer.get(), n + 1);
  if (m == 0) {
    if (line_end)
      platform::Write(handle, LineEnd, sizeof(LineEnd));
    return false;
  }
  // The text's m - 1 bytes, then CR LF over its NUL and the buffer's last
  // byte: one write, so that no other writer to the stream comes between.
  uint32_t size = static_cast<uint32_t>(m - 1);
  if (line_end) {
    std::memcpy(buffer.get() + size, LineEnd, sizeof(LineEnd));
    size += sizeof(LineEnd);
  }
  return size == 0 || platform::Write(handle, buffer.get(), size);
}

bool WriteTextW(platform::Handle handle, const WideString& text,
                bool line_end) {
  // Only a console has a code page to switch: switching it for a file or
  // a pipe would change the console of other programs for nothing.  A
  // console already at UTF-8 is left alone, so that a run never sets back
  // a code page that another run on the same console switched from.
  bool console = platform::IsConsole(handle);
  UtilsLockGuard guard;
  platform::Flush(handle);
  uint32_t saved_code_page = 0;
  bool switched = false;
  if (console) {
    saved_code_page = platform::ConsoleOutputCodePage();
    switched = saved_code_page != platform::kUtf8CodePage;
    if (switched)
      platform::SetConsoleOutputCodePage(platform::kUtf8CodePage);
  }
  bool result = WriteFileW(handle, text.c_str(), text.size(),
                           platform::kUtf8CodePage, line_end);
  platform::Flush(handle);
  if (switched)
    platform::SetConsoleOutputCodePage(saved_code_page);
  return result;
}

bool WriteLineW(platform::Handle handle, const WideString& text) {
  return WriteTextW(handle, text, true);
}

WideString GetEnvW(const WideString& name, const WideString& default_value) {
  uint32_t size = platform::EnvironmentVariable(name.c_str(), nullptr, 0);
  if (size == 0)
    return default_value;
  UnitBuffer buffer;
  try {
    buffer.reset(new char16_t[size]());
  } catch (...) {
    return WideString();
  }
  WideString result;
  uint32_t stored =
      platform::EnvironmentVariable(name.c_str(), buffer.get(), size);
  // A value that grew between the two queries is not in the buffer.
  if (stored < size)
    SetWideFromBuffer(result, buffer.get(), static_cast<int32_t>(stored));
  return result;
}

bool SameTextW(const WideString& a, const WideString& b) {
  return platform::SameTextIgnoringCase(a.c_str(), b.c_str());
}
