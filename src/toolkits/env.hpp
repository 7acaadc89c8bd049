#pragma once
// EnvManager: shows a site's .env file as a list of typed entries and saves new values into it.
//
// Reading takes ".env" in the site directory, else ".env.example", and reads values as dotenv
// readers do: an optional "export " before the name; a bare value ends at a "#"; a single-quoted
// value is taken literally; a double-quoted value knows the escapes \" \\ \n \r \t \f \v and
// may run over several lines. Values are shown as written, "${OTHER}" and "\$" included.
//
// Saving merges the given values into ".env": every line whose value does not change is written
// back byte for byte (comments, quoting, line endings, multi-line values, blank lines, order); it
// never drops a line: when the existing file cannot be read whole, the save fails and the file is
// left as it was. Saves of one file are serialised within the process, and the file is replaced
// through a flushed temporary file and a rename, never through a link, so that a crash or a full
// disk leaves the old or the new file and no temporary one.
//
// EnvManager holds no state; any thread may call it.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::toolkits {

struct EnvVariable {
  std::string Key;       // trimmed
  std::string Value;     // as a dotenv reader sees it: quotes and escapes resolved
  std::string Category;  // categorizeKey(Key)
  std::string Comment;   // the comment line directly above the entry, "" when none
  bool IsSecret = false;
};

// "key", "value", "category", "comment" (left out when empty), "is_secret".
nlohmann::ordered_json toJson(const EnvVariable& v);

// The entries of a file: nullopt when the file holds no entry (answered as JSON null), an empty
// list when the site has neither .env nor .env.example.
using EnvList = std::optional<std::vector<EnvVariable>>;

// The longest line read, its line feed included.
inline constexpr size_t kEnvMaxLine = 65536;

class EnvManager {
 public:
  // Errors: "open <path>: <reason>"; "read <path>: line too long" for a line over kEnvMaxLine.
  Result<EnvList> ReadEnv(const std::string& siteDir) const;

  // Replaces the assignments of the given keys whose value differs (keys match exactly, case
  // included; every assignment of a key is replaced, keeping its "export " and its trailing
  // comment) and appends the keys not yet in the file. A value is written bare when nothing in it
  // needs quoting, else double-quoted with escapes, so that it reads back as exactly that one
  // value, line breaks included. Errors: "invalid variable name \"<key>\": use letters, digits,
  // \"_\" and \".\"" (nothing is written); the read error of an existing file that cannot be
  // read whole; the write error ("refusing to write through the link <path>" for a link).
  // Every assignment of a key in `remove` is taken out, all of its lines (a multi-line value's
  // too) and nothing else; a key both given a value and removed is removed.
  Status SaveEnv(const std::string& siteDir, const std::map<std::string, std::string>& values,
                 const std::set<std::string>& remove = {}) const;
};

// The display group of a key, by its upper-cased prefix: "Application", "Database",
// "Mail & SMTP", "Cache & Queue", "Cloud & Storage", "Frontend" or "General".
std::string categorizeKey(std::string_view key);

// Whether the dashboard should mask the value: the key contains "secret", "password", "key" or
// "token", in any case.
bool isSecretKey(std::string_view key);

}  // namespace tavrik::toolkits
