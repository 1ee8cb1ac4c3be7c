// The test fixtures on Windows.
#include <windows.h>

#include <string>

#include "tests/environment.h"
#include "tests/pipe.h"

Pipe::Pipe() {
  // On failure both ends become INVALID_HANDLE_VALUE, the value NoStream also returns.
  if (!CreatePipe(&read_end_, &write_end_, nullptr, 1 << 16))
    read_end_ = write_end_ = INVALID_HANDLE_VALUE;
}

Pipe::~Pipe() {
  CloseHandle(read_end_);
  CloseHandle(write_end_);
}

std::string Pipe::Drain() {
  std::string bytes;
  char chunk[4096];
  DWORD ready, n;
  // Reads only while PeekNamedPipe reports bytes ready, so Drain returns once the pipe is empty
  // instead of waiting on a write end that is still open.
  while (PeekNamedPipe(read_end_, nullptr, 0, nullptr, &ready, nullptr) &&
         ready > 0 && ReadFile(read_end_, chunk, sizeof(chunk), &n, nullptr))
    bytes.append(chunk, n);
  return bytes;
}

platform::Handle Pipe::NoStream() { return INVALID_HANDLE_VALUE; }

namespace test_env {
namespace {

std::wstring Wide(const char* text) {
  // With a length of -1 the count includes the closing NUL, hence n - 1 characters; a failed
  // conversion (n of 0) gives an empty string.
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
