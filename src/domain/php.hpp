#pragma once
// The PHP pool table: every version label a site may ask for and its FastCGI port
// (9000 + 10 × major + minor). The default version's pool runs with the stack. A label outside
// the table is served by the default pool; only the table's own labels ever name a pool.

#include <map>
#include <string>
#include <string_view>

namespace tavrik::domain {

inline constexpr const char* kDefaultPHPVersion = "8.3";
inline constexpr int kDefaultPHPPort = 9083;

inline const std::map<std::string, int, std::less<>>& phpPoolTable() {
  static const std::map<std::string, int, std::less<>> table = {
      {"7.4", 9074}, {"8.0", 9080}, {"8.1", 9081}, {"8.2", 9082}, {"8.3", 9083}, {"8.4", 9084}};
  return table;
}

// The label itself, or the default version when it is empty.
inline std::string phpVersionOrDefault(const std::string& version) {
  return version.empty() ? kDefaultPHPVersion : version;
}

// The table's label of the pool that serves `version`: the label itself when the table has it,
// else the default version. Never the caller's text for a label outside the table.
inline const std::string& phpPoolLabel(std::string_view version) {
  auto it = phpPoolTable().find(version);
  if (it == phpPoolTable().end()) it = phpPoolTable().find(std::string_view(kDefaultPHPVersion));
  return it->first;
}

// The pool's port; a label outside the table gets the default pool's port.
inline int phpPoolPort(std::string_view version) {
  return phpPoolTable().find(phpPoolLabel(version))->second;
}

}  // namespace tavrik::domain
