#pragma once
// Helpers for end-to-end suites that create sites through tavrikd: the WordPress release from
// Debian's package in the download cache, HTTPS requests to a site checked against mkcert's
// authority, and JSON requests to the API.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrik::testing {

// Zips Debian's WordPress (/usr/share/wordpress) as the project publishes its release (every
// entry under "wordpress/") into <base>/cache/wordpress-latest.zip, using `work` for the
// staging link. False when zip fails.
bool cacheDebianWordPress(const std::filesystem::path& work, const std::filesystem::path& base);

// GET https://<host><path> on 127.0.0.1:443, the certificate verified against
// <caRoot>/rootCA.pem; redirects are not followed. The body, or "request failed: ..." with
// status 0.
std::string httpsGet(const std::filesystem::path& caRoot, const std::string& host,
                     const std::string& path, int* status = nullptr);

// A request to the API on 127.0.0.1:48120 with an optional JSON body; the status and the
// decoded answer (discarded JSON when it is not JSON).
struct ApiAnswer {
  int status = 0;
  nlohmann::json body;
};
ApiAnswer apiCall(const std::string& method, const std::string& path, const std::string& body = "");

}  // namespace tavrik::testing
