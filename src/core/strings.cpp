/*
 * Provides ASCII-only string helpers: trimming, lower-casing, prefix and suffix tests, splitting
 * and joining, substring replacement, case-insensitive comparison, and a host-name check built on
 * split. The local isSpace and lowerChar are used in place of the <cctype> ones, so results never
 * depend on the locale. Bytes above 127 pass through unchanged.
 */
#include "core/strings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavrik::strings {

namespace {
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string trim(std::string_view s) {
  // b and e close in from both ends; on an all-space input they meet, giving an empty string.
  size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lowerChar);
  return out;
}

bool hasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool hasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    // The piece after the last separator is always added, so "a/" gives "a" and "", and an empty
    // input gives one empty piece.
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position without advancing, so the input is returned as
  // it is.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Searching resumes after the inserted text, so a replacement that contains the pattern ("$"
    // to "$$") is not replaced again.
    pos += to.size();
  }
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerChar(a[i]) != lowerChar(b[i])) return false;
  return true;
}

bool isHostName(std::string_view s) {
  // 253 characters is the longest host name, and each dot-separated label may hold at most 63.
  if (s.empty() || s.size() > 253) return false;
  // Because split keeps empty pieces, a leading, trailing or doubled dot yields an empty label and
  // fails.
  for (const auto& label : split(s, '.')) {
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
  }
  return true;
}

}  // namespace tavrik::strings
