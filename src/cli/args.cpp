/*
 * Parses a command's arguments in one left-to-right pass against the options it declares. Each
 * word is sorted into positionals, valued options or flags. Options are matched by long name or by
 * single letter, and the first unknown or malformed option stops the parse with an error.
 */
#include "cli/args.hpp"

namespace tavrik::cli {

std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

Result<ParsedArgs> parseArgs(const std::vector<std::string>& args,
                             const std::vector<CommandOption>& options) {
  ParsedArgs out;
  auto byName = [&options](std::string_view name) -> const CommandOption* {
    for (const auto& o : options)
      if (o.name == name) return &o;
    return nullptr;
  };
  auto byLetter = [&options](char letter) -> const CommandOption* {
    // Options with letter 0 have no short form and never match here.
    for (const auto& o : options)
      if (o.letter != 0 && o.letter == letter) return &o;
    return nullptr;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Every word after "--" is positional, even one starting with a dash; the "--" itself is
      // dropped.
      out.positionals.insert(out.positionals.end(), args.begin() + i + 1, args.end());
      break;
    }
    // A lone "-" and any word not starting with a dash are positional.
    if (a.size() < 2 || a[0] != '-') {
      out.positionals.push_back(a);
      continue;
    }
    const CommandOption* known = nullptr;
    std::optional<std::string> inlineValue;
    if (a.starts_with("--")) {
      std::string name = a.substr(2);
      // The split is at the first '='. So "--framework=a=b" gives the value "a=b", and
      // "--framework=" gives an empty value.
      if (size_t eq = name.find('='); eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
      known = byName(name);
      if (!known) return fail("unknown option --" + name);
    } else {
      // Only a word of exactly two characters is a short option. Bundles such as "-yf" are refused
      // as a whole.
      known = a.size() == 2 ? byLetter(a[1]) : nullptr;
      if (!known) return fail("unknown option " + a);
    }
    if (known->argument.empty()) {
      if (inlineValue) return fail("option --" + known->name + " takes no value");
      out.flags.insert(known->name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail("option --" + known->name + " needs a value");
      // The next word is taken as the value whatever it looks like, so "--lines -3" stores "-3".
      inlineValue = args[++i];
    }
    // A repeated option overwrites its earlier value, so the last one wins.
    out.values[known->name] = *inlineValue;
  }
  return out;
}

}  // namespace tavrik::cli
