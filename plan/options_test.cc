/*
 * Table-driven checks of ParsePlanOptions. One table holds command lines that give a plan, with
 * the options and arguments each should leave. The other holds lines that end in help, version or
 * a usage error.
 */
#include "plan/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns string literals into the WideString entries that ParsePlanOptions takes.
std::vector<WideString> Args(std::initializer_list<const char16_t*> texts) {
  return std::vector<WideString>(texts.begin(), texts.end());
}

TEST(PlanOptionsTest, OptionsThenArguments) {
  const struct {
    std::vector<WideString> entries;
    // An empty optional means the option was not given; u"" means it was given empty, as "--path="
    // gives it.
    std::optional<WideString> stdout_file, stderr_file, path;
    std::vector<WideString> arguments;
  } cases[] = {
      {{}, {}, {}, {}, {}},
      {Args({u"a", u"--stdout", u"x"}),
       {},
       {},
       {},
       Args({u"a", u"--stdout", u"x"})},
      {Args({u"--stdout", u"o", u"--stderr", u"e", u"a"}),
       u"o",
       u"e",
       {},
       Args({u"a"})},
      {Args({u"--stdout=o", u"--path=", u"a"}), u"o", {}, u"", Args({u"a"})},
      {Args({u"--path", u"--", u"a"}), {}, {}, u"--", Args({u"a"})},
      {Args({u"--", u"--help", u""}), {}, {}, {}, Args({u"--help", u""})},
      {Args({u"-", u"b"}), {}, {}, {}, Args({u"-", u"b"})},
      {Args({u"--stdout", u"o", u"--stdout", u"p"}), u"p", {}, {}, {}},
      {Args({u"--path=a=b"}), {}, {}, u"a=b", {}},
  };
  for (const auto& c : cases) {
    PlanOptions options = ParsePlanOptions(c.entries);
    // Each case in this table must leave the action as kPlan, so no case may trip a usage error.
    EXPECT_EQ(PlanOptions::kPlan, options.action);
    EXPECT_EQ(c.stdout_file, options.stdout_file);
    EXPECT_EQ(c.stderr_file, options.stderr_file);
    EXPECT_EQ(c.path, options.path);
    EXPECT_EQ(c.arguments, options.arguments);
  }
}

// "--stdout=" and an empty next entry both name an empty file. Help wins over options before it
// because the walk stops at --help.
TEST(PlanOptionsTest, WhatIsNotAPlan) {
  const struct {
    std::vector<WideString> entries;
    PlanOptions::Action action;
  } cases[] = {
      {Args({u"--help", u"--bogus"}), PlanOptions::kHelp},
      {Args({u"--version"}), PlanOptions::kVersion},
      {Args({u"--bogus", u"a"}), PlanOptions::kUsageError},
      {Args({u"-x"}), PlanOptions::kUsageError},
      {Args({u"--stdout"}), PlanOptions::kUsageError},
      {Args({u"--stdout="}), PlanOptions::kUsageError},
      {Args({u"--stderr", u""}), PlanOptions::kUsageError},
      {Args({u"--stdout", u"f", u"--stderr", u"f"}), PlanOptions::kUsageError},
      {Args({u"--stdout", u"o", u"--help"}), PlanOptions::kHelp},
  };
  for (const auto& c : cases) {
    PlanOptions options = ParsePlanOptions(c.entries);
    EXPECT_EQ(c.action, options.action);
    // Only usage errors carry a message; help and version leave error empty.
    EXPECT_EQ(c.action == PlanOptions::kUsageError, !options.error.empty());
  }
}

}  // namespace
