// randecho: writes its own command line back, one randomly chosen entry per
// line, to a randomly chosen one of stdout and stderr, with random pauses.
//
// The candidates are the executable's full path and every argument; there
// are no options.  TEST_LOOPS sets the number of lines (128), TEST_DELAY
// the exclusive bound of the pause after each line in ms (250), TEST_SEED
// the seed of the draws (a new one each run).
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "Unit_WideStrUtils/WideStrUtils.h"
#include "main/pass.h"
#include "main/random.h"
#include "main/settings.h"
#include "platform/platform.h"

namespace {

const char kOutOfMemoryReport[] = "randecho: out of memory\r\n";

platform::Handle StdOutHandle;
platform::Handle StdErrHandle;
int32_t LoopCount;
int32_t MaxDelay;
WideString SettingText;
std::vector<WideString> ArgPool;

void BuildArgPool() {
  int32_t n = ParamCountW();
  ArgPool.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int32_t i = 0; i < n; ++i)
    ArgPool.push_back(ParamStrW(i));
}

// Copies item k of the pool into `line`, or the empty text when there is
// no such item.  `line` keeps its storage from pass to pass, so a copy
// allocates only when a longer candidate than ever before comes up.
void CopyPoolItem(int32_t k, WideString& line) {
  if (k < 0 || static_cast<size_t>(k) >= ArgPool.size())
    line.clear();
  else
    line.assign(ArgPool[k]);
}

void RunEmissionLoop(Random& random) {
  int32_t passes = LoopCount;
  int32_t pool_size = static_cast<int32_t>(ArgPool.size());
  WideString line;
  for (int32_t n = 0; n < passes; ++n) {
    Pass pass = DrawPass(random, pool_size, MaxDelay);
    CopyPoolItem(pass.candidate, line);
    WriteLineW(pass.to_stdout ? StdOutHandle : StdErrHandle, line);
    platform::Sleep(static_cast<uint32_t>(pass.pause_ms));
  }
}

void ReportOutOfMemory() {
  platform::Write(platform::StdErrorHandle(), kOutOfMemoryReport,
                  sizeof(kOutOfMemoryReport) - 1);
}

// std::bad_alloc is the only exception of this program.  When even it
// cannot be allocated (the runtime's reserve for exceptions is itself
// allocated at start), the runtime calls std::terminate instead of
// throwing: memory has run out all the same.
[[noreturn]] void OnTerminate() {
  ReportOutOfMemory();
  std::_Exit(1);
}

// The generator is seeded once the settings are read: no draw comes
// before the first pass.  The system gives a seed only to a run that
// TEST_SEED leaves without one.
void Run() {
  LoopCount = 128;
  MaxDelay = 250;
  StdOutHandle = platform::StdOutputHandle();
  StdErrHandle = platform::StdErrorHandle();
  uint32_t seed;
  if (!ReadRunSettings(SettingText, LoopCount, MaxDelay, seed))
    seed = platform::RunSeed();
  BuildArgPool();
  Random random(seed);
  RunEmissionLoop(random);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  platform::Start(argc, argv);
  WideStrUtilsInitialization();
  int exit_code = 0;
  try {
    Run();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    exit_code = 1;
  }
  WideStrUtilsFinalization();
  return exit_code;
}
