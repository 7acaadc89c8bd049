// The store file and the site list written straight from the records: the same bytes as the
// document-tree encoders in json.cpp, without building a tree or passing over the text again.

#include <charconv>
#include <cstdio>

#include "domain/json.hpp"
#include "text/escape.hpp"

namespace tavrik::domain {

namespace {

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool validUTF8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > n) return false;
    auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return false;
    for (size_t k = 2; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void appendString(std::string& out, std::string_view s) {
  if (!validUTF8(s)) {
    out += text::jsonString(s);  // the decoder's replacement of bad bytes, as everywhere else
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    char buf[7];
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '<':
        esc = "\\u003c";
        break;
      case '>':
        esc = "\\u003e";
        break;
      case '&':
        esc = "\\u0026";
        break;
      default:
        if (c < 0x20) {
          buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0';
          buf[4] = kHex[c >> 4], buf[5] = kHex[c & 0xF], buf[6] = 0;
          esc = buf;
        }
    }
    if (!esc) continue;
    out.append(s.data() + plain, i - plain);
    out += esc;
    plain = i + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Writes objects and lists either compact (indent < 0) or with `indent` spaces per level, in the
// layout of the tree encoder: one member per line, empty lists and objects as [] and {}.
class Writer {
 public:
  Writer(std::string& out, int indent) : out_(out), indent_(indent) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_ = true;
  }
  void close(char bracket) {
    --depth_;
    if (!first_) newline();
    out_ += bracket;
    first_ = false;
  }
  // Starts the next member of an object.
  void key(std::string_view k) {
    item();
    appendString(out_, k);
    out_ += indent_ < 0 ? ":" : ": ";
  }
  // Starts the next element of a list.
  void item() {
    if (!first_) out_ += ',';
    newline();
    first_ = false;
  }
  void str(std::string_view k, std::string_view v) {
    key(k);
    appendString(out_, v);
  }
  void integer(std::string_view k, int64_t v) {
    key(k);
    appendInt(out_, v);
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out_ += v ? "true" : "false";
  }
  void time(std::string_view k, const Time& t) {
    key(k);
    out_ += '"';
    out_ += formatTime(t);
    out_ += '"';
  }

 private:
  void newline() {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth_ * indent_), ' ');
  }

  std::string& out_;
  const int indent_;
  int depth_ = 0;
  bool first_ = true;
};

void writeSite(Writer& w, const Site& s) {
  w.open('{');
  w.str("id", s.ID);
  w.str("name", s.Name);
  w.str("domain", s.Domain);
  w.str("path", s.Path);
  w.str("public_dir", s.PublicDir);
  w.str("php_version", s.PHPVersion);
  w.boolean("ssl_enabled", s.SSLEnabled);
  w.str("framework", s.Framework);
  if (!s.DatabaseID.empty()) w.str("database_id", s.DatabaseID);
  w.time("created_at", s.CreatedAt);
  w.time("updated_at", s.UpdatedAt);
  w.close('}');
}

void writeDatabase(Writer& w, const Database& d) {
  w.open('{');
  w.str("id", d.ID);
  if (!d.SiteID.empty()) w.str("site_id", d.SiteID);
  w.str("name", d.Name);
  w.str("username", d.Username);
  w.str("password", d.Password);
  w.str("host", d.Host);
  w.integer("port", d.Port);
  w.time("created_at", d.CreatedAt);
  w.close('}');
}

void writePHP(Writer& w, const PHPVersionInfo& p) {
  w.open('{');
  w.str("version", p.Version);
  w.str("path", p.Path);
  w.integer("port", p.Port);
  w.boolean("is_active", p.IsActive);
  w.integer("pid", p.PID);
  w.close('}');
}

template <class T, class F>
void writeList(Writer& w, const std::vector<T>& items, F writeItem) {
  w.open('[');
  for (const auto& item : items) {
    w.item();
    writeItem(w, item);
  }
  w.close(']');
}

// A rough size of one site's text, so the output grows once.
constexpr size_t kSiteBytesGuess = 400;

}  // namespace

std::string encodeSitesAnswer(const std::vector<Site>& sites) {
  std::string out;
  out.reserve(16 + sites.size() * kSiteBytesGuess);
  Writer w(out, -1);
  w.open('{');
  w.key("sites");
  writeList(w, sites, writeSite);
  w.close('}');
  out += '\n';
  return out;
}

std::string encodeStoreFile(const DataSchema& d) {
  std::string out;
  out.reserve(256 + d.Sites.size() * kSiteBytesGuess * 3 / 2);
  Writer w(out, 2);
  w.open('{');
  w.key("sites");
  writeList(w, d.Sites, writeSite);
  w.key("databases");
  writeList(w, d.Databases, writeDatabase);
  w.key("php_versions");
  writeList(w, d.PHPVersions, writePHP);
  w.key("settings");
  w.open('{');
  for (const auto& [k, v] : d.Settings) w.str(k, v);  // std::map: ascending byte order
  w.close('}');
  w.time("updated_at", d.UpdatedAt);
  w.close('}');
  return out;
}

}  // namespace tavrik::domain
