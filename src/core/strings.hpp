#pragma once
// Small string helpers.

#include <string>
#include <string_view>
#include <vector>

namespace tavrik::strings {

std::string trim(std::string_view s);     // strips ASCII white space at both ends
std::string toLower(std::string_view s);  // ASCII only
bool hasPrefix(std::string_view s, std::string_view prefix);
bool hasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);  // keeps empty pieces
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
bool equalFold(std::string_view a, std::string_view b);  // ASCII case-insensitive equality

// A host name: labels of ASCII letters, digits and hyphens separated by single dots.
bool isHostName(std::string_view s);

}  // namespace tavrik::strings
