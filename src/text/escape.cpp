/*
 * Turns arbitrary text into a literal for one target syntax each: PHP, env files, MySQL options,
 * HTML, URLs, POSIX shell, PowerShell, YAML and Compose, JSON inside HTML, nginx and ini.
 * backslashBefore yields only a body, for quotes the caller supplies, while quoteDoubling and
 * backslashQuoted add the quotes themselves. escaperNamed maps the short names used by templates
 * to these functions.
 */
#include "text/escape.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/strings.hpp"

namespace tavrik::text {

namespace {
// Emits only the body, since the quotes come from the surrounding text; phpSingleQuotedBody turns
// it's into it\'s.
std::string backslashBefore(std::string_view s, std::string_view special) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Wraps the text in single quotes and swaps each quote for quoteReplacement. shellSingleQuoted
// turns it's into 'it'\''s', which closes the quote, adds an escaped one and reopens; PowerShell
// gives 'it''s'.
std::string quoteDoubling(std::string_view s, std::string_view quoteReplacement) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += quoteReplacement;
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}
}  // namespace

// The backslash is escaped too, so a trailing backslash in the text cannot swallow the closing
// quote.
std::string phpSingleQuotedBody(std::string_view s) { return backslashBefore(s, "\\'"); }

std::string phpCommentSafe(std::string_view s) {
  return strings::replaceAll(std::string(s), "*/", "* /");
}

std::string envDoubleQuotedBody(std::string_view s) { return backslashBefore(s, "\\\"$"); }
std::string envSingleQuotedBody(std::string_view s) { return backslashBefore(s, "\\'"); }

namespace {
bool plainEnvValue(std::string_view s) {
  static constexpr std::string_view kPlain = "-_.:/@+=,%~";
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              kPlain.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}
}  // namespace

std::string envValue(std::string_view s) {
  // Plain values go out bare. Anything else is double-quoted with backslash, double quote and $
  // escaped, so a b becomes "a b".
  return plainEnvValue(s) ? std::string(s) : "\"" + envDoubleQuotedBody(s) + "\"";
}

std::string envValueSingleQuoted(std::string_view s) {
  return plainEnvValue(s) ? std::string(s) : "'" + envSingleQuotedBody(s) + "'";
}

std::string mysqlOptionValue(std::string_view s) {
  // The value is quoted even when it is plain. The listed control characters become backslash
  // sequences, and every other byte passes through unchanged.
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

std::string html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass escapes each character once, so the & of an entity already written is never escaped
  // again.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string shellSingleQuoted(std::string_view s) { return quoteDoubling(s, "'\\''"); }
std::string powershellSingleQuoted(std::string_view s) { return quoteDoubling(s, "''"); }
std::string powershellSingleQuotedBody(std::string_view s) {
  return strings::replaceAll(std::string(s), "'", "''");
}

namespace {
// Whether a YAML reader would cut, retype or misread the text as a plain scalar.
bool yamlNeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  // Indicator characters, quotes and leading blanks cannot start a plain scalar.
  static constexpr std::string_view kLeading = "-?:,[]{}#&*!|>'\"%@` \t";
  if (kLeading.find(v.front()) != std::string_view::npos) return true;
  if (v.back() == ' ' || v.back() == '\t' || v.back() == ':') return true;
  // A colon followed by a blank starts a mapping value, and a blank before # starts a comment,
  // wherever they occur in the text.
  if (v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos ||
      v.find(":\t") != std::string_view::npos || v.find("\t#") != std::string_view::npos)
    return true;
  // Bytes are read as unsigned, so UTF-8 bytes at 0x80 and above are not taken for control
  // characters.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return true;
  // The comparison ignores case, so Yes and NULL are quoted as well.
  static constexpr std::array<std::string_view, 12> kTyped = {
      "true", "false", "yes", "no", "on", "off", "y", "n", "null", "~", ".nan", ".inf"};
  const std::string lower = strings::toLower(v);
  for (auto word : kTyped)
    if (lower == word) return true;
  return false;
}
}  // namespace

std::string yamlScalar(std::string_view s) {
  // A JSON string is a YAML double-quoted scalar.
  return yamlNeedsQuotes(s) ? nlohmann::json(std::string(s))
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                            : std::string(s);
}

std::string composeScalar(std::string_view s) {
  // Each $ is doubled before the quoting is decided, so p$ss becomes p$$ss, which stays plain.
  return yamlScalar(strings::replaceAll(std::string(s), "$", "$$"));
}

std::string jsonString(std::string_view s) {
  return jsonHTMLSafe(nlohmann::json(std::string(s))
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string jsonHTMLSafe(std::string_view jsonText) {
  std::string out;
  out.reserve(jsonText.size());
  for (char c : jsonText) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string urlEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // Only unreserved characters stay. Every other byte becomes % plus two uppercase hex digits,
    // so / (0x2F) gives %2F.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

// `s` in double quotes, a backslash before each character of `special`.
std::string backslashQuoted(std::string_view s, std::string_view special) {
  std::string out = "\"";
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The text is wrapped in double quotes with backslash and double quote escaped: say "hi" becomes
// "say \"hi\"".
std::string nginxQuoted(std::string_view s) { return backslashQuoted(s, "\\\""); }

std::string iniQuoted(std::string_view s) { return backslashQuoted(s, "\\\"$"); }

Escaper escaperNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Escaper>, 16> kEscapers = {{
      {"php_single", phpSingleQuotedBody},
      {"php_comment", phpCommentSafe},
      {"env_double", envDoubleQuotedBody},
      {"env_single", envSingleQuotedBody},
      {"env_value", envValue},
      {"env_value_single", envValueSingleQuoted},
      {"html", html},
      {"url", urlEscape},
      {"shell", shellSingleQuoted},
      {"json", jsonString},
      {"powershell", powershellSingleQuoted},
      {"powershell_body", powershellSingleQuotedBody},
      {"yaml", yamlScalar},
      {"compose", composeScalar},
      {"nginx", nginxQuoted},
      {"ini", iniQuoted},
  }};
  // The scan checks the 16 names in order. An unknown name yields the null Escaper, which callers
  // have to check before calling it.
  for (const auto& [n, f] : kEscapers)
    if (n == name) return f;
  return nullptr;
}

}  // namespace tavrik::text
