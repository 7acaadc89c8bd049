#pragma once
// Command-line arguments in the usual form: options before, between or after the positional
// arguments, "--name value", "--name=value", one-letter "-x" forms, and "--" ending the options.
// Pure; parse errors are usage errors of the caller (exit status 2).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrik::cli {

struct CommandOption {
  std::string name;      // without the leading "--"
  char letter = 0;       // the one-letter form ("-f"), 0 when there is none
  std::string argument;  // the value's name in help ("F"); empty: a flag without a value
  std::string help;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> values;  // options with a value, by name
  std::set<std::string> flags;                // flags given, by name

  bool flag(const std::string& name) const { return flags.contains(name); }
  // The option's value, or `fallback` when it was not given.
  std::string value(const std::string& name, const std::string& fallback = "") const;
};

// Errors: "unknown option --x", "option --x needs a value", "option --x takes no value".
// A lone "-" is a positional argument (standard input, by convention).
Result<ParsedArgs> parseArgs(const std::vector<std::string>& args,
                             const std::vector<CommandOption>& options);

}  // namespace tavrik::cli
