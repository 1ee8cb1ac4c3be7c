// randecho-plan's command line: its options, then randecho's arguments.
//
//   randecho-plan [--stdout FILE] [--stderr FILE] [--path TEXT] [--] [ARG...]
//
// An option's value follows it as the next entry or after '='; an option
// given twice keeps its last value.  The first entry that is not an option
// ("-" alone is none), or the one after "--", starts the arguments, which
// are randecho's own from there on, options or not.
#ifndef RANDECHO_PLAN_OPTIONS_H_
#define RANDECHO_PLAN_OPTIONS_H_

#include <optional>
#include <vector>

#include "Unit_WideStrUtils/WideStrUtils.h"

struct PlanOptions {
  enum Action { kPlan, kHelp, kVersion, kUsageError };
  Action action = kPlan;
  WideString error;  // kUsageError: what was wrong, for the message
  std::optional<WideString> stdout_file;
  std::optional<WideString> stderr_file;
  std::optional<WideString> path;
  std::vector<WideString> arguments;
};

// Reads the entries of the command line after the program's own.
PlanOptions ParsePlanOptions(const std::vector<WideString>& entries);

#endif  // RANDECHO_PLAN_OPTIONS_H_
