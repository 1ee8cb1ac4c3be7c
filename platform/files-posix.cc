// POSIX backend of platform/files.h.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "utf8/utf8.h"

namespace platform {
namespace {

// The bytes a path names: its units up to the first NUL, as lossless
// UTF-8.
std::string PathBytes(const std::u16string& path) {
  std::string bytes(utf8::EncodedSize(path.c_str(), path.size()), '\0');
  bytes.resize(
      utf8::Encode(path.c_str(), path.size(), &bytes[0], bytes.size()));
  return bytes;
}

// `fd`, or a copy of it above the standard streams' numbers: a file opened
// while one of them is closed takes its number, and what is written to
// that stream would go into the file.
int AboveStandardStreams(int fd) {
  if (fd == -1 || fd > STDERR_FILENO)
    return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

std::u16string PathText(const char* bytes) {
  size_t size = strlen(bytes);
  std::u16string text(utf8::DecodeLossless(bytes, size, nullptr, 0), u'\0');
  utf8::DecodeLossless(bytes, size, &text[0], text.size());
  return text;
}

}  // namespace

OutputFile CreateOutputFile(const std::u16string& path) {
  OutputFile file = {-1, false, false};
  file.handle = AboveStandardStreams(open(
      PathBytes(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  file.opened = file.handle != -1;
  struct stat status;
  file.regular = file.opened && fstat(file.handle, &status) == 0 &&
                 S_ISREG(status.st_mode);
  return file;
}

bool SameFile(const OutputFile& a, const OutputFile& b) {
  struct stat first, second;
  return fstat(a.handle, &first) == 0 && fstat(b.handle, &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool CloseOutputFile(const OutputFile& file) { return close(file.handle) == 0; }

void RemoveFile(const std::u16string& path) { unlink(PathBytes(path).c_str()); }

std::u16string LastErrorText() { return PathText(strerror(errno)); }

std::u16string ProgramBeside(const std::u16string& name) {
  std::u16string own(PATH_MAX + 1, u'\0');
  uint32_t length = ExecutablePath(&own[0], static_cast<uint32_t>(own.size()));
  size_t slash = own.rfind(u'/', length);
  if (length == 0 || length == own.size() || slash == std::u16string::npos)
    return std::u16string();
  own.replace(slash + 1, std::u16string::npos, name);
  std::unique_ptr<char, decltype(&free)> real(
      realpath(PathBytes(own).c_str(), nullptr), free);
  return real ? PathText(real.get()) : std::u16string();
}

}  // namespace platform
