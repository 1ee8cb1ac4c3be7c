// Files as randecho-plan needs them: an output file made anew, and the
// path of a program beside the running one.  randecho itself writes no
// file; this interface is the plan's alone.
//
// Each backend implements all of it: files-win32.cc on Windows,
// files-posix.cc on POSIX.  Text is UTF-16 as everywhere above the
// platform layer; on POSIX a path crosses as lossless UTF-8, so any bytes
// a path was given in name the same file.
#ifndef RANDECHO_PLATFORM_FILES_H_
#define RANDECHO_PLATFORM_FILES_H_

#include <string>

#include "platform/platform.h"

namespace platform {

struct OutputFile {
  Handle handle;
  bool opened;
  // A regular file, which the caller may remove when it cannot finish it
  // (never a device, a pipe or a terminal).
  bool regular;
};

// CreateFileW(path, GENERIC_WRITE, ..., CREATE_ALWAYS): the file emptied,
// or made, and opened for writing.  `opened` is false when it cannot be.
// Never a standard stream's handle, even while that stream is closed.
OutputFile CreateOutputFile(const std::u16string& path);

// True when both are one file, whatever names they were opened by
// (GetFileInformationByHandle's volume and index; st_dev and st_ino).
bool SameFile(const OutputFile& a, const OutputFile& b);

// CloseHandle: true when the file took every byte written to it.
bool CloseOutputFile(const OutputFile& file);

// DeleteFileW.
void RemoveFile(const std::u16string& path);

// What the last failed call of this interface, or platform::Write, said:
// strerror(errno) on POSIX, FormatMessageW(GetLastError()) on Windows.
std::u16string LastErrorText();

// The full path of the program `name` (".exe" added on Windows) in the
// folder of the running executable, as that program reports its own path:
// symbolic links followed on POSIX, as GetModuleFileNameW gives the folder
// on Windows.  Empty when nothing of that name is there (it is not checked
// to be a program).
std::u16string ProgramBeside(const std::u16string& name);

}  // namespace platform

#endif  // RANDECHO_PLATFORM_FILES_H_
