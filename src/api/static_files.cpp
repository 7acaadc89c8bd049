// Serving the dashboard's files: every path outside /api ends here.

#include <date/date.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "api/server.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::api {

namespace {

// Lexical cleaning of a slash-separated path: "." and ".." resolved, repeated slashes collapsed.
std::string cleanPath(std::string_view p) {
  // A leading slash is kept, and ".." cannot climb above it. For example, "/a/./b//../c" gives
  // "/a/c" and "/../x" gives "/x", while "../x" keeps its "..". An empty result becomes ".".
  bool rooted = !p.empty() && p.front() == '/';
  std::vector<std::string> out;
  for (const auto& part : strings::split(p, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that cannot pop a real element stays only in a relative path, so "../../a" keeps
      // both.
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!rooted)
        out.push_back("..");
      continue;
    }
    out.push_back(part);
  }
  std::string joined = strings::join(out, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

// Checks the raw path before any cleaning, so "/a/../b" is refused even though it would clean to
// "/b".
bool hasDotDotElement(std::string_view p) {
  for (const auto& part : strings::split(p, '/'))
    if (part == "..") return true;
  return false;
}

std::string contentTypeFor(const fs::path& file, std::string_view head) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  };
  // The extension is lowercased first, so "LOGO.PNG" gives image/png.
  auto it = kTypes.find(strings::toLower(platform::pathToUtf8(file.extension())));
  if (it != kTypes.end()) return it->second;
  // Unknown extension: look at the first bytes.
  std::string start = strings::toLower(strings::trim(head.substr(0, 512)));
  if (start.starts_with("<!doctype html") || start.starts_with("<html") ||
      start.starts_with("<head") || start.starts_with("<body"))
    return "text/html; charset=utf-8";
  // Known file signatures are matched on the untrimmed bytes, since they must start at the very
  // first byte.
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.starts_with("%PDF-")) return "application/pdf";
  // Any control byte other than tab, newline, carriage return or form feed in the first 512 bytes
  // marks the file as binary. Otherwise it is sent as plain text.
  for (unsigned char c : head.substr(0, 512))
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

void notFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

std::string httpDate(std::chrono::sys_seconds t) {
  return date::format("%a, %d %b %Y %H:%M:%S GMT", t);
}

// A header that does not match the format gives false, and the caller then serves the full file.
bool parseHTTPDate(const std::string& text, std::chrono::sys_seconds& out) {
  std::istringstream in(text);
  in >> date::parse("%a, %d %b %Y %H:%M:%S GMT", out);
  return !in.fail();
}

void serveFile(const httplib::Request& req, httplib::Response& res, const fs::path& file) {
  // For example, "/docs/index.html" is redirected to "/docs/". This also happens when the fallback
  // index is served for such a path.
  if (req.path.ends_with("/index.html")) {
    res.status = 301;
    res.set_header("Location",
                   req.path.substr(0, req.path.size() - std::string("index.html").size()));
    return;
  }
  std::error_code ec;
  auto mtime = fs::last_write_time(file, ec);
  if (ec) return notFound(res);
  // Floored to whole seconds because HTTP dates carry no fractions. Otherwise a file would always
  // look newer than the date it was sent with.
  auto modified = std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(mtime));
  res.set_header("Last-Modified", httpDate(modified));
  // A cached copy that is still current needs no read of the file.
  if (req.has_header("If-Modified-Since") && (req.method == "GET" || req.method == "HEAD")) {
    std::chrono::sys_seconds since;
    // Equal times count as unchanged, so a client echoing our Last-Modified gets 304.
    if (parseHTTPDate(req.get_header_value("If-Modified-Since"), since) && modified <= since) {
      res.status = 304;
      return;
    }
  }
  auto content = files::readFile(file);
  if (!content) return notFound(res);
  res.set_header("Accept-Ranges", "bytes");
  std::string type = contentTypeFor(file, *content);
  res.set_content(std::move(*content), type);
  // The status is left unset so that the server answers byte ranges with 206.
  res.status = -1;
}

}  // namespace

void Server::handleStatic(const httplib::Request& req, httplib::Response& res) {
  // A path with any ".." element gets 400 before cleaning, so no lookup sees it.
  if (hasDotDotElement(req.path)) {
    res.status = 400;
    res.set_content("invalid URL path\n", "text/plain; charset=utf-8");
    return;
  }
  std::string rel = cleanPath(req.path);
  if (rel.starts_with("/")) rel.erase(0, 1);
  // The root path and "/" both map to index.html.
  if (rel.empty() || rel == ".") rel = "index.html";
  const fs::path ui = platform::utf8ToPath(uiDir_).lexically_normal();
  const fs::path joined = (ui / platform::utf8ToPath(rel).make_preferred()).lexically_normal();
  const fs::path relToUI = joined.lexically_relative(ui);
  // After joining and normalizing, a path that lands outside the dashboard folder, or on the
  // folder itself, is refused with 404.
  if (relToUI.empty() || *relToUI.begin() == "..") return notFound(res);
  // A missing file or a directory gets the dashboard's index.html, so any unknown path outside
  // /api loads the dashboard.
  if (!files::exists(joined) || files::isDirectory(joined))
    return serveFile(req, res, ui / "index.html");
  serveFile(req, res, joined);
}

}  // namespace tavrik::api
