// Win32 backend of platform/files.h: kernel32, called as it is.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/files.h"

namespace platform {
namespace {

// On Windows, char16_t and wchar_t are both 16-bit UTF-16 units, so the text passes unchanged.
const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The longest path a long-path-aware program can be given.
const DWORD kLongestPath = 32768;

}  // namespace

OutputFile CreateOutputFile(const std::u16string& path) {
  OutputFile file = {INVALID_HANDLE_VALUE, false, false};
  // CREATE_ALWAYS empties an existing file. The sharing flags let a second handle open the same
  // file, which SameFile then detects.
  file.handle =
      CreateFileW(Wide(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  file.opened = file.handle != INVALID_HANDLE_VALUE;
  // Only FILE_TYPE_DISK counts as regular; a console, a pipe or a device is never marked for
  // removal.
  file.regular = file.opened && GetFileType(file.handle) == FILE_TYPE_DISK;
  return file;
}

bool SameFile(const OutputFile& a, const OutputFile& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  // The volume serial and the 64-bit file index identify one file, whatever path opened it.
  return GetFileInformationByHandle(a.handle, &first) &&
         GetFileInformationByHandle(b.handle, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool CloseOutputFile(const OutputFile& file) {
  return CloseHandle(file.handle) != 0;
}

void RemoveFile(const std::u16string& path) { DeleteFileW(Wide(path)); }

// The system's message without its closing line end.
std::u16string LastErrorText() {
  DWORD error = GetLastError();
  wchar_t message[512];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, message, sizeof(message) / sizeof(message[0]), nullptr);
  // System messages end with a line end; trailing CR, LF and spaces are dropped.
  while (length > 0 &&
         (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
          message[length - 1] == L' '))
    --length;
  // When the code has no message, the text is "error " followed by the decimal code.
  if (length == 0) {
    std::string number = "error " + std::to_string(error);
    return std::u16string(number.begin(), number.end());
  }
  return std::u16string(reinterpret_cast<const char16_t*>(message), length);
}

std::u16string ProgramBeside(const std::u16string& name) {
  std::u16string own(kLongestPath, u'\0');
  DWORD length = GetModuleFileNameW(
      nullptr, reinterpret_cast<wchar_t*>(&own[0]), kLongestPath);
  // Searches back from the path's end for either separator.
  size_t separator = own.find_last_of(u"\\/", length);
  // A length equal to the buffer size means the path was cut short.
  if (length == 0 || length == kLongestPath ||
      separator == std::u16string::npos)
    return std::u16string();
  own.replace(separator + 1, std::u16string::npos, name + u".exe");
  // Only existence is checked, so a folder of that name also passes.
  if (GetFileAttributesW(Wide(own)) == INVALID_FILE_ATTRIBUTES)
    return std::u16string();
  return own;
}

}  // namespace platform
