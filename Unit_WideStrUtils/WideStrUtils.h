// Wide-text process utilities: Unicode access to the command line, the
// executable path and the environment, and UTF-8 output to a standard
// stream under one lock.
#ifndef RANDECHO_UNIT_WIDESTRUTILS_WIDESTRUTILS_H_
#define RANDECHO_UNIT_WIDESTRUTILS_WIDESTRUTILS_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

typedef std::u16string WideString;

// Set up and release the unit's state.  A counter pairs the calls: the
// first initialization and the finalization that balances it do the work.
void WideStrUtilsInitialization();
void WideStrUtilsFinalization();

// Sets `dest` to `length` units copied from `source` (NUL units from a NUL
// of `source` on); the empty text for a length below 1.  False, with `dest`
// unchanged, when memory for the text cannot be had.
bool SetWideFromBuffer(WideString& dest, const char16_t* source,
                       int32_t length);

// Parses the command line once; true when the table is there and holds
// at least one entry.
bool LoadArgv();

// Full path of the running executable, or the empty text.
WideString ModuleFileNameW();

// Number of command-line entries, the program included; 0 when the command
// line cannot be parsed.
int32_t ParamCountW();

// Index 0: the executable's full path; index i: the i-th argument; the
// empty text beyond the last entry or below 0.
WideString ParamStrW(int32_t index);

// Converts `text` (NUL-terminated, at most `length` units before its NUL)
// to `code_page` and writes it, followed by CR LF when `line_end` is set,
// with one write (none for no bytes at all).  If the conversion buffer
// cannot be allocated, writes MemFailMessage (and CR LF) instead.  True
// when the text was converted and written.
bool WriteFileW(platform::Handle handle, const char16_t* text, size_t length,
                uint32_t code_page, bool line_end);

// Writes `text` as UTF-8, then CR LF when `line_end` is set, as one write
// under UtilsLock with the handle flushed before and after.
bool WriteTextW(platform::Handle handle, const WideString& text, bool line_end);
bool WriteLineW(platform::Handle handle, const WideString& text);

// Value of environment variable `name`; `default_value` when it is not set;
// the empty text when memory for the value cannot be had.
WideString GetEnvW(const WideString& name, const WideString& default_value);

// Equal with the case of A-Z ignored, up to the first NUL of either text.
bool SameTextW(const WideString& a, const WideString& b);

#endif  // RANDECHO_UNIT_WIDESTRUTILS_WIDESTRUTILS_H_
