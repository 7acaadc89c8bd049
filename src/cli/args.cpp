#include "cli/args.hpp"

namespace tavrik::cli {

std::string ParsedArgs::value(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

Result<ParsedArgs> parseArgs(const std::vector<std::string>& args,
                             const std::vector<OptionSpec>& options) {
  ParsedArgs out;
  auto byName = [&options](std::string_view name) -> const OptionSpec* {
    for (const auto& o : options)
      if (o.name == name) return &o;
    return nullptr;
  };
  auto byLetter = [&options](char letter) -> const OptionSpec* {
    for (const auto& o : options)
      if (o.letter != 0 && o.letter == letter) return &o;
    return nullptr;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.positionals.insert(out.positionals.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      out.positionals.push_back(a);
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::optional<std::string> inlineValue;
    if (a.starts_with("--")) {
      std::string name = a.substr(2);
      if (size_t eq = name.find('='); eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
      }
      spec = byName(name);
      if (!spec) return fail("unknown option --" + name);
    } else {
      spec = a.size() == 2 ? byLetter(a[1]) : nullptr;
      if (!spec) return fail("unknown option " + a);
    }
    if (spec->argument.empty()) {
      if (inlineValue) return fail("option --" + spec->name + " takes no value");
      out.flags.insert(spec->name);
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail("option --" + spec->name + " needs a value");
      inlineValue = args[++i];
    }
    out.values[spec->name] = *inlineValue;
  }
  return out;
}

}  // namespace tavrik::cli
