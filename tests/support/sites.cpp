/*
 * Three independent helpers for end-to-end suites. Each of them works through an outside channel:
 * a shell zip command, a TLS client that trusts only the given root certificate, and a plain HTTP
 * client aimed at the API port.
 */
#include "support/sites.hpp"

#include <httplib.h>

#include <cstdlib>
#include <system_error>

#include "text/escape.hpp"

namespace tavrik::testing {

namespace fs = std::filesystem;

// Only the error from creating the link decides the early false; zip follows the link and stores
// the files it points to.
bool cacheDebianWordPress(const fs::path& work, const fs::path& base) {
  std::error_code ec;
  fs::create_directories(work, ec);
  fs::create_directories(base / "cache", ec);
  fs::remove(work / "wordpress", ec);
  fs::create_directory_symlink("/usr/share/wordpress", work / "wordpress", ec);
  if (ec) return false;
  // Both paths are single-quoted for the shell, and the cd makes every entry start with
  // "wordpress/".
  std::string zip = "cd " + text::shellSingleQuoted(work.string()) + " && zip -qr " +
                    text::shellSingleQuoted((base / "cache" / "wordpress-latest.zip").string()) +
                    " wordpress";
  return std::system(zip.c_str()) == 0;
}

std::string httpsGet(const fs::path& caRoot, const std::string& host, const std::string& path,
                     int* status) {
  httplib::SSLClient cli(host, 443);
  cli.set_ca_cert_path((caRoot / "rootCA.pem").string());
  cli.enable_server_certificate_verification(true);
  cli.set_read_timeout(60, 0);
  cli.set_follow_location(false);
  auto r = cli.Get(path);
  if (status) *status = r ? r->status : 0;
  return r ? r->body : "request failed: " + httplib::to_string(r.error());
}

// The 600-second read timeout leaves room for slow operations. No answer gives status 0 and a null
// body; a body that is not JSON becomes a discarded value instead of an exception.
ApiAnswer apiCall(const std::string& method, const std::string& path, const std::string& body) {
  httplib::Client cli("127.0.0.1", 48120);
  cli.set_read_timeout(600, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  if (!body.empty()) req.set_header("Content-Type", "application/json");
  auto r = cli.send(req);
  if (!r) return {};
  return {r->status, nlohmann::json::parse(r->body, nullptr, false)};
}

}  // namespace tavrik::testing
