/*
 * Walks the entries from the left while each one looks like an option, filling a PlanOptions. The
 * first entry that does not look like one, or the entry after "--", starts the arguments, which
 * take everything from there on. --help, --version, an unknown option and a missing value each end
 * the walk at once. The file names are checked only after the walk, so an option given twice is
 * judged by its last value.
 */
#include "plan/options.h"

namespace {

const WideString kEndOfOptions = u"--";

bool StartsOption(const WideString& entry) {
  // A lone "-" is an argument, not an option.
  return entry.size() > 1 && entry[0] == u'-';
}

void UsageError(PlanOptions& options, const WideString& error) {
  options.action = PlanOptions::kUsageError;
  options.error = error;
}

// The field an option with a value sets, or null for an option that
// takes none or is unknown.
std::optional<WideString>* ValueField(PlanOptions& options,
                                      const WideString& name) {
  if (name == u"--stdout")
    return &options.stdout_file;
  if (name == u"--stderr")
    return &options.stderr_file;
  if (name == u"--path")
    return &options.path;
  return nullptr;
}

bool NamesNoFile(const std::optional<WideString>& file) {
  return file && file->empty();
}

}  // namespace

PlanOptions ParsePlanOptions(const std::vector<WideString>& entries) {
  PlanOptions options;
  size_t i = 0;
  for (; i < entries.size() && StartsOption(entries[i]); ++i) {
    const WideString& entry = entries[i];
    if (entry == kEndOfOptions) {
      // Steps past "--" so that it does not become an argument.
      ++i;
      break;
    }
    // Nothing after these is read, so "--help --bogus" still gives help.
    if (entry == u"--help" || entry == u"--version") {
      options.action =
          entry == u"--help" ? PlanOptions::kHelp : PlanOptions::kVersion;
      return options;
    }
    // The name ends at the first '=', so "--path=a=b" gives the value "a=b". Without '=',
    // substr(0, npos) is the whole entry.
    size_t equals = entry.find(u'=');
    std::optional<WideString>* field =
        ValueField(options, entry.substr(0, equals));
    if (field == nullptr) {
      UsageError(options, u"unknown option " + entry.substr(0, equals));
      return options;
    }
    if (equals != WideString::npos) {
      *field = entry.substr(equals + 1);
    } else if (i + 1 < entries.size()) {
      *field = entries[++i];
    } else {
      UsageError(options, entry + u" needs a value");
      return options;
    }
  }
  options.arguments.assign(entries.begin() + i, entries.end());
  // Both optionals must hold a value and be equal; two unset files do not count as one file.
  if (NamesNoFile(options.stdout_file) || NamesNoFile(options.stderr_file))
    UsageError(options, u"an empty file name");
  else if (options.stdout_file && options.stdout_file == options.stderr_file)
    UsageError(options, u"--stdout and --stderr name one file");
  return options;
}
