#pragma once
// Writes the nginx virtual host of each site: one file "<domain>.conf" in the vhosts directory,
// rendered from one fixed template (HTTP on port 80 redirects to HTTPS; the HTTPS server serves
// the site's web root with its certificate, a routing rule chosen by the framework, and hands PHP
// to the site's FastCGI pool).
//
// Failures come back as values: a domain that is not a host name, or a path that cannot be
// written into an nginx configuration, is refused before any file is written or removed; file
// errors are returned as they are.
//
// The generator holds no lock. The parsed template is only read after construction, and the
// listen form is an atomic flag, so every operation may be called from any thread at any time.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "domain/records.hpp"
#include "text/template.hpp"

namespace tavrik::nginx {

// The values placed into the vhost template.
struct VHostConfigData {
  std::string Domain;     // the site's domain, as stored
  std::string WebRoot;    // the site's path joined with its public directory, forward slashes
  std::string SSLCert;    // <sslDir>/${server_name}.pem: nginx names the server at each handshake
  std::string SSLKey;     // <sslDir>/${server_name}-key.pem
  std::string LogsDir;    // forward slashes
  std::string Framework;  // lower-cased
  int FastCGIPort = 0;
};

// Whether nginx of this version ("1.22.1", "1.25") takes the "http2 on;" directive (1.25.1 and
// later); older ones ask for HTTP/2 on the listen line. Error: "invalid nginx version \"<v>\"".
Result<bool> supportsHttp2Directive(std::string_view version);

// The PHP handler and the .ht refusal that close every virtual host, handing PHP to the pool on
// 127.0.0.1:<fastCGIPort>; four spaces in, each line ending in a line feed. Fails only when its
// compiled-in template is broken.
Result<std::string> phpHandlers(int fastCGIPort);

// The try_files line's arguments for a framework, compared after lower-casing.
std::string routingRule(std::string_view framework);

class Generator {
 public:
  Generator(std::string vhostsDir, std::string logsDir, std::string sslDir, text::Template tmpl);
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // Chooses the listen lines for the nginx that will read the files: "listen 127.0.0.1:443 ssl;"
  // and "http2 on;" from 1.25.1 on, "listen 127.0.0.1:443 ssl http2;" before (sites answer this
  // machine only). Until called, the generator
  // writes the newer form. An unparsable version is refused and changes nothing.
  Status SetNginxVersion(std::string_view version);
  bool usesHttp2Directive() const { return http2Directive_.load(); }

  // Writes (creates or replaces) "<domain>.conf" for the site, whose PHP runs on `fastCGIPort`.
  // Errors: "invalid domain \"<d>\"", "unsafe <what> \"<value>\": ...", "template rendering
  // error: <cause>", or the file system's own.
  Status GenerateVHost(int fastCGIPort, const domain::Site& site) const;

  // Whether the site's values can go into a virtual host: the checks GenerateVHost makes before
  // it renders, with the same errors ("invalid domain ...", "unsafe <what> ...").
  Status CheckSite(const domain::Site& site) const;

  // The file text GenerateVHost would write, with the same errors except the file system's.
  Result<std::string> RenderVHost(int fastCGIPort, const domain::Site& site) const;

  // Removes "<domain>.conf"; a file that is not there counts as removed.
  // Errors: "invalid domain \"<d>\"", "remove <path>: <reason>".
  Status DeleteVHost(std::string_view domain) const;

  // The vhost file of a domain (not checked).
  std::filesystem::path vhostPath(std::string_view domain) const;

 private:
  VHostConfigData configData(int fastCGIPort, const domain::Site& site) const;

  const std::string vhostsDir_;
  const std::string logsDir_;
  const std::string sslDir_;
  const text::Template tmpl_;
  std::atomic<bool> http2Directive_{true};
};

// Creates the three directories if missing (failures are ignored: writes fail later where they
// need them) and parses the template. Error: "failed to parse vhost template: <cause>".
Result<std::unique_ptr<Generator>> NewGenerator(std::string vhostsDir, std::string logsDir,
                                                std::string sslDir);

}  // namespace tavrik::nginx
