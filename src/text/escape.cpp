#include "text/escape.hpp"

#include <nlohmann/json.hpp>

#include "core/strings.hpp"

namespace tavrik::text {

namespace {
std::string backslashBefore(std::string_view s, std::string_view special) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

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

std::string phpSingleQuotedBody(std::string_view s) { return backslashBefore(s, "\\'"); }

std::string phpCommentSafe(std::string_view s) {
  return strings::replaceAll(std::string(s), "*/", "* /");
}

std::string envDoubleQuotedBody(std::string_view s) { return backslashBefore(s, "\\\"$"); }
std::string envSingleQuotedBody(std::string_view s) { return backslashBefore(s, "\\'"); }

std::string envValue(std::string_view s) {
  static constexpr std::string_view kPlain = "-_.:/@+=,%~";
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              kPlain.find(c) != std::string_view::npos;
    if (!ok) return "\"" + envDoubleQuotedBody(s) + "\"";
  }
  return std::string(s);
}

std::string html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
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

}  // namespace tavrik::text
