// randecho-plan: what a seeded run of randecho will do, instead of doing
// it.
//
//   TEST_SEED=N [TEST_LOOPS=N] [TEST_DELAY=N] randecho-plan
//       [--stdout FILE] [--stderr FILE] [--path TEXT] [--] [ARG...]
//
// It reads the three settings as randecho reads them and draws the run of
// `randecho ARG...` through the same code (main/pass.h), so the plan and
// the run cannot disagree.  On stdout, one line per line of the run:
// its number (from 1), its stream, the index of its candidate (0 is the
// path, i the i-th argument) and the pause after it in ms, separated by
// tabs.  --stdout and --stderr write the bytes each stream of the run
// receives.  Exit status: 0, 1 when a file or stdout cannot be written
// or memory runs out (a file left unfinished is removed), 2 for a bad
// command line (two names of one file among it), a run without
// TEST_SEED, or no randecho to name as line 0.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Unit_WideStrUtils/WideStrUtils.h"
#include "main/pass.h"
#include "main/random.h"
#include "main/settings.h"
#include "plan/options.h"
#include "plan/sink.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

const int kPlanned = 0;
const int kWriteFailed = 1;
const int kCannotPlan = 2;

const char16_t kUsage[] =
    u"usage: randecho-plan [--stdout FILE] [--stderr FILE] [--path TEXT] "
    u"[--] [ARG...]\n";
const char16_t kHelp[] =
    u"Tells what `randecho ARG...` will write, with the TEST_SEED, "
    u"TEST_LOOPS and\n"
    u"TEST_DELAY of the environment: one line per line of the run, its "
    u"number,\n"
    u"stream, candidate (0: the path) and pause in ms, separated by tabs.\n"
    u"  --stdout FILE  write the bytes randecho writes to stdout into FILE\n"
    u"  --stderr FILE  write the bytes randecho writes to stderr into FILE\n"
    u"  --path TEXT    line 0, randecho's path (by default that of the "
    u"randecho\n"
    u"                 beside randecho-plan)\n";
const char kLineEnd[] = "\r\n";

void Say(platform::Handle handle, const WideString& text) {
  WriteTextW(handle, text, false);
}

void Complain(const WideString& text) {
  Say(platform::StdErrorHandle(), u"randecho-plan: " + text + u"\n");
}

std::vector<WideString> CommandLineEntries() {
  std::vector<WideString> entries;
  for (int32_t i = 1; i < ParamCountW(); ++i)
    entries.push_back(ParamStrW(i));
  return entries;
}

// The bytes of a line: the text as randecho converts it, then CR LF.
std::string LineBytes(const WideString& text) {
  int size = platform::WideToMultiByte(platform::kUtf8CodePage, text.c_str(),
                                       text.size(), nullptr, 0);
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  int written = platform::WideToMultiByte(platform::kUtf8CodePage, text.c_str(),
                                          text.size(), &bytes[0],
                                          static_cast<int>(bytes.size()));
  bytes.resize(written > 0 ? static_cast<size_t>(written) - 1 : 0);
  return bytes + kLineEnd;
}

// A file that receives one stream's bytes.  It is removed again unless
// the whole plan is kept: a plan cut short leaves no file that looks
// complete.
class StreamFile {
 public:
  explicit StreamFile(const WideString& path)
      : path_(path),
        file_(platform::CreateOutputFile(path)),
        sink_(file_.handle) {
    if (!file_.opened)
      error_ = platform::LastErrorText();
  }
  ~StreamFile() {
    if (!file_.opened || kept_)
      return;
    if (!closed_)
      platform::CloseOutputFile(file_);
    if (file_.regular)
      platform::RemoveFile(path_);
  }
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  Sink& sink() { return sink_; }
  bool regular() const { return file_.regular; }
  friend bool SameFile(const StreamFile& a, const StreamFile& b) {
    return platform::SameFile(a.file_, b.file_);
  }
  bool failed() const { return !error_.empty() || sink_.failed(); }
  // The file's name and what went wrong, for the message.
  WideString Failure() const {
    return path_ + u": " + (error_.empty() ? sink_.error() : error_);
  }

  // Writes the rest and closes the file; false when not all of it is
  // there.
  bool Finish() {
    sink_.Finish();
    closed_ = true;
    if (!platform::CloseOutputFile(file_) && !failed())
      error_ = platform::LastErrorText();
    return !failed();
  }
  void Keep() { kept_ = true; }

 private:
  WideString path_;
  platform::OutputFile file_;
  Sink sink_;
  WideString error_;
  bool closed_ = false;
  bool kept_ = false;
};

std::unique_ptr<StreamFile> OpenStreamFile(
    const std::optional<WideString>& path) {
  if (!path)
    return nullptr;
  return std::unique_ptr<StreamFile>(new StreamFile(*path));
}

void AppendPlanLine(Sink& text, uint32_t number, const Pass& pass) {
  text.AppendDecimal(number);
  text.Append(pass.to_stdout ? "\tstdout\t" : "\tstderr\t", 8);
  text.AppendDecimal(static_cast<uint32_t>(pass.candidate));
  text.Append("\t", 1);
  text.AppendDecimal(static_cast<uint32_t>(pass.pause_ms));
  text.Append("\n", 1);
}

// Draws the run and writes it to `text` and to each stream's file; stops
// at the first write that fails.
void WritePlan(uint32_t seed, int32_t loops, int32_t max_delay,
               const std::vector<std::string>& lines, int32_t pool_size,
               Sink& text, StreamFile* out, StreamFile* err) {
  Random random(seed);
  for (int32_t n = 1; n <= loops; ++n) {
    Pass pass = DrawPass(random, pool_size, max_delay);
    AppendPlanLine(text, static_cast<uint32_t>(n), pass);
    StreamFile* file = pass.to_stdout ? out : err;
    if (file != nullptr) {
      const std::string& line = lines[pass.candidate];
      file->sink().Append(line.data(), line.size());
      if (file->sink().failed())
        return;
    }
    if (text.failed())
      return;
  }
}

int Plan() {
  PlanOptions options = ParsePlanOptions(CommandLineEntries());
  switch (options.action) {
    case PlanOptions::kHelp:
      Say(platform::StdOutputHandle(), WideString(kUsage) + kHelp);
      return kPlanned;
    case PlanOptions::kVersion:
      Say(platform::StdOutputHandle(),
          u"randecho-plan " RANDECHO_PLAN_VERSION u"\n");
      return kPlanned;
    case PlanOptions::kUsageError:
      Complain(options.error);
      Say(platform::StdErrorHandle(), kUsage);
      return kCannotPlan;
    case PlanOptions::kPlan:
      break;
  }

  WideString setting_text;
  int32_t loops = 128;
  int32_t max_delay = 250;
  uint32_t seed;
  if (!ReadRunSettings(setting_text, loops, max_delay, seed)) {
    Complain(
        u"TEST_SEED is not set (or is ?): such a run draws a seed "
        u"of its own, which no plan can know");
    return kCannotPlan;
  }

  bool bytes_wanted = options.stdout_file || options.stderr_file;
  WideString path = options.path ? *options.path : WideString();
  if (bytes_wanted && !options.path) {
    path = platform::ProgramBeside(u"randecho");
    if (path.empty()) {
      Complain(
          u"no randecho beside randecho-plan to name as line 0; "
          u"give its path with --path");
      return kCannotPlan;
    }
  }
  std::vector<std::string> lines;
  if (bytes_wanted) {
    lines.push_back(LineBytes(path));
    for (const WideString& argument : options.arguments)
      lines.push_back(LineBytes(argument));
  }

  std::unique_ptr<StreamFile> out = OpenStreamFile(options.stdout_file);
  std::unique_ptr<StreamFile> err = OpenStreamFile(options.stderr_file);
  StreamFile* files[] = {out.get(), err.get()};
  for (StreamFile* file : files) {
    if (file != nullptr && file->failed()) {
      Complain(file->Failure());
      return kWriteFailed;
    }
  }
  if (out && err && out->regular() && SameFile(*out, *err)) {
    Complain(u"--stdout and --stderr name one file");
    return kCannotPlan;
  }

  Sink text(platform::StdOutputHandle());
  int32_t pool_size = static_cast<int32_t>(options.arguments.size()) + 1;
  WritePlan(seed, loops, max_delay, lines, pool_size, text, out.get(),
            err.get());
  if (!text.Finish()) {
    Complain(u"standard output: " + text.error());
    return kWriteFailed;
  }
  for (StreamFile* file : files) {
    if (file != nullptr && !file->Finish()) {
      Complain(file->Failure());
      return kWriteFailed;
    }
  }
  for (StreamFile* file : files) {
    if (file != nullptr)
      file->Keep();
  }
  return kPlanned;
}

}  // namespace

int main(int argc, char** argv) {
  platform::Start(argc, argv);
  WideStrUtilsInitialization();
  int status;
  try {
    status = Plan();
  } catch (const std::bad_alloc&) {
    Complain(u"out of memory");
    status = kWriteFailed;
  }
  WideStrUtilsFinalization();
  return status;
}
