#include "installers/common.hpp"

#include <map>
#include <memory>
#include <system_error>

#include "core/files.hpp"
#include "core/random.hpp"
#include "core/strings.hpp"
#include "platform/paths.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

void report(const ProgressFunc& p, const std::string& stage, const std::string& message,
            int percent) {
  if (p) p(stage, message, percent);
}

InstallConfig withDefaults(InstallConfig cfg) {
  if (cfg.DBUser.empty()) cfg.DBUser = "root";
  if (cfg.DBHost.empty()) cfg.DBHost = "127.0.0.1";
  if (cfg.DBPort == 0) cfg.DBPort = 3306;
  return cfg;
}

std::string defaultCacheDir() { return (fs::path(platform::defaultBaseDir()) / "cache").string(); }

Result<std::string> randomSalt() {
  auto b = random::bytes(48);
  if (!b) return fail(b.error());
  return random::base64(*b, false);
}

namespace {
std::string escapeChars(std::string_view s, std::string_view special) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}
}  // namespace

std::string phpQuote(std::string_view s) { return escapeChars(s, "\\'"); }
std::string envDoubleQuote(std::string_view s) { return escapeChars(s, "\\\"$"); }
std::string envSingleQuote(std::string_view s) { return escapeChars(s, "\\'"); }

std::string envValue(std::string_view s) {
  static constexpr std::string_view kPlain = "-_.:/@+=,%~";
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              kPlain.find(c) != std::string_view::npos;
    if (!ok) return "\"" + envDoubleQuote(s) + "\"";
  }
  return std::string(s);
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

std::string phpCommentSafe(std::string_view s) {
  return strings::replaceAll(std::string(s), "*/", "* /");
}

std::string forwardSlashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string downloadURL(const char* envName, std::string_view fallback) {
  return strings::getEnvOr(envName, fallback);
}

std::unique_lock<std::mutex> lockArchive(const fs::path& archive) {
  return files::lockPath(archive);  // only a few archive names: the locks may live forever
}

int64_t regularFileSize(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return -1;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

void writeQuietly(const fs::path& p, std::string_view content) {
  (void)files::writeFile(p, content);
}

void makeDirsQuietly(const fs::path& dir) { (void)files::makeDirs(dir); }

std::string renderPlaceholder(const PlaceholderPage& page) {
  std::string out = "<?php\n/**\n * " + page.comment + "\n */\n";
  auto echo = [&](const std::string& html) { out += "echo '" + html + "';\n"; };
  echo("<div style=\"font-family: system-ui, -apple-system, Segoe UI, sans-serif; max-width: " +
       std::to_string(page.maxWidth) + "px; margin: 50px auto; padding: 32px; background: " +
       page.cardBg + "; color: " + page.cardFg +
       "; border-radius: 16px; box-shadow: 0 10px 30px rgba(0,0,0,0.25); border: 1px solid " +
       page.cardBorder + ";\">");
  std::string heading = phpQuote(page.heading);
  if (page.marker == PlaceholderPage::Marker::kNone) {
    echo("<h1 style=\"margin: 0 0 12px 0;\">" + heading + "</h1>");
  } else {
    std::string radius = page.marker == PlaceholderPage::Marker::kRound ? "50%" : "4px";
    echo("<div style=\"display: flex; align-items: center; gap: 12px;\">");
    echo("<div style=\"width: 16px; height: 16px; border-radius: " + radius +
         "; background: " + page.markerColor + ";\"></div>");
    echo("<h1 style=\"margin: 0;\">" + heading + "</h1>");
    echo("</div>");
  }
  echo("<p>" + phpQuote(page.paragraph) + " <strong>Tavrik Server</strong>.</p>");
  echo("<div style=\"font-family: ui-monospace, Consolas, monospace; background: " + page.boxBg +
       "; color: " + page.boxFg + "; padding: 18px; border-radius: 10px; border: 1px solid " +
       page.boxBorder + ";\">");
  for (const auto& item : page.items) {
    std::string head =
        "• " + phpQuote(item.label) + " <span style=\"color: " + page.valueColor + ";\">";
    if (item.phpVersion) {
      out += "echo '" + head + "' . phpversion() . '</span><br>';\n";
    } else {
      echo(head + phpQuote(item.value) + "</span><br>");
    }
  }
  echo("</div>");
  echo("</div>");
  return out;
}

void writePlaceholderIfMissing(const fs::path& dir, std::string_view page) {
  fs::path index = dir / "index.php";
  if (files::exists(index)) return;
  writeQuietly(index, page);
}

}  // namespace tavrik::installers
