// The test fixtures on Windows.
//
// FlushFileBuffers on a pipe waits until the reader has taken everything,
// so a thread reads the pipe all the time; Drain sends a marker after what
// was written and waits until the reader has it.
#include <windows.h>

#include <string>

#include "tests/unit/environment.h"
#include "tests/unit/pipe.h"

namespace {

const char kMarker = '\0';  // never part of converted text

struct Reader {
  HANDLE pipe;
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE grown;
  std::string bytes;
};

DWORD WINAPI ReadAll(void* context) {
  Reader* reader = static_cast<Reader*>(context);
  char chunk[4096];
  DWORD n;
  while (ReadFile(reader->pipe, chunk, sizeof(chunk), &n, nullptr) && n > 0) {
    EnterCriticalSection(&reader->lock);
    reader->bytes.append(chunk, n);
    LeaveCriticalSection(&reader->lock);
    WakeAllConditionVariable(&reader->grown);
  }
  return 0;
}

}  // namespace

Pipe::Pipe() {
  if (!CreatePipe(&read_end_, &write_end_, nullptr, 1 << 16))
    read_end_ = write_end_ = INVALID_HANDLE_VALUE;
  Reader* reader = new Reader;
  reader->pipe = read_end_;
  InitializeCriticalSection(&reader->lock);
  InitializeConditionVariable(&reader->grown);
  reader_ = reader;
  thread_ = CreateThread(nullptr, 0, ReadAll, reader, 0, nullptr);
}

Pipe::~Pipe() {
  CloseHandle(write_end_);  // the reader sees the end and stops
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(read_end_);
  Reader* reader = static_cast<Reader*>(reader_);
  DeleteCriticalSection(&reader->lock);
  delete reader;
}

std::string Pipe::Drain() {
  Reader* reader = static_cast<Reader*>(reader_);
  DWORD written;
  WriteFile(write_end_, &kMarker, 1, &written, nullptr);
  EnterCriticalSection(&reader->lock);
  while (reader->bytes.empty() || reader->bytes.back() != kMarker)
    SleepConditionVariableCS(&reader->grown, &reader->lock, INFINITE);
  std::string bytes = reader->bytes.substr(0, reader->bytes.size() - 1);
  reader->bytes.clear();
  LeaveCriticalSection(&reader->lock);
  return bytes;
}

platform::Handle Pipe::NoStream() { return INVALID_HANDLE_VALUE; }

namespace test_env {
namespace {

std::wstring Wide(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], n);
  return wide;
}

}  // namespace

void Set(const char* name, const char* value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void Unset(const char* name) {
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

}  // namespace test_env
