#pragma once
// EnvManager: shows a site's .env file as a list of typed entries and saves new values into it.
//
// Reading takes ".env" in the site directory, else ".env.example". Saving merges the given values
// into ".env", keeping comments, blank lines, unknown lines and the order of existing entries; it
// never drops a line: when the existing file cannot be read whole, the save fails and the file is
// left as it was. Saves of one file are serialised within the process, and the file is replaced
// through a flushed temporary file and a rename, so that a crash leaves the old or the new file.
//
// EnvManager holds no state; any thread may call it.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::toolkits {

struct EnvVariable {
  std::string Key;       // trimmed
  std::string Value;     // trimmed, surrounding quote characters removed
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

  // Replaces the lines of the given keys (keys match exactly, case included; every line of a key
  // is replaced), appends the keys not yet in the file, and writes ".env" with line feeds only.
  // A value with a space that does not begin with a double quote is written inside double quotes.
  // Errors: the read error of an existing file that cannot be read whole; the write error.
  Status SaveEnv(const std::string& siteDir,
                 const std::map<std::string, std::string>& values) const;
};

// The display group of a key, by its upper-cased prefix: "Application", "Database",
// "Mail & SMTP", "Cache & Queue", "Cloud & Storage", "Frontend" or "General".
std::string categorizeKey(std::string_view key);

// Whether the dashboard should mask the value: the key contains "secret", "password", "key" or
// "token", in any case.
bool isSecretKey(std::string_view key);

}  // namespace tavrik::toolkits
