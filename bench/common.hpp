#pragma once
// Small helpers shared by the stack benchmarks: timing, medians, a throw-away HTTPS certificate
// and HTTPS sites on the real stack.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/stats.hpp"
#include "domain/records.hpp"
#include "nginx/generator.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "process/services.hpp"

namespace tavrik::bench {

// A self-signed certificate and key (PEM) at `cert` and `key`.
inline bool makeCertificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  auto out =
      platform::runCommand({"openssl",
                            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                             "/CN=bench.test", "-keyout", key.string(), "-out", cert.string()}});
  return out && out->exitCode == 0;
}

// An HTTPS site `name`.test under `base`/sites whose index.php is `php`, with the shared
// certificate copied to the site's certificate names and its vhost written by the generator.
inline bool addSite(const nginx::Generator& gen, const std::filesystem::path& base,
                    const std::string& name, const std::string& php, int port = 9083) {
  namespace fs = std::filesystem;
  domain::Site site;
  site.Name = name;
  site.Domain = name + ".test";
  site.Path = (base / "sites" / name).string();
  site.Framework = "custom";
  if (!files::makeDirs(site.Path) || !files::writeFile(fs::path(site.Path) / "index.php", php))
    return false;
  std::error_code ec;
  fs::copy_file(base / "bench-cert.pem", base / "ssl" / (site.Domain + ".pem"),
                fs::copy_options::overwrite_existing, ec);
  fs::copy_file(base / "bench-key.pem", base / "ssl" / (site.Domain + "-key.pem"),
                fs::copy_options::overwrite_existing, ec);
  return !ec && gen.GenerateVHost(port, site).has_value();
}

// A quiet stack without a watchdog in a fresh `base`, its vhost generator for the nginx it runs,
// and the certificate every bench site shares. Null members when something could not be made.
struct BenchStack {
  std::unique_ptr<process::ServiceManager> mgr;
  std::unique_ptr<nginx::Generator> gen;
};

inline BenchStack newBenchStack(const std::filesystem::path& base) {
  std::filesystem::remove_all(base);
  process::ServiceOptions opts;
  opts.watchdog = false;
  opts.print = [](std::string_view) {};
  BenchStack s;
  s.mgr = process::NewServiceManager(base.string(), nullptr, opts);
  auto gen = nginx::NewGenerator((base / "nginx" / "vhosts").string(), (base / "logs").string(),
                                 (base / "ssl").string());
  if (!gen || !makeCertificate(base / "bench-cert.pem", base / "bench-key.pem")) return s;
  s.gen = std::move(*gen);
  if (auto v = s.mgr->NginxVersion()) (void)s.gen->SetNginxVersion(*v);
  return s;
}

// A bench stack serving `sites` (name, PHP page) through the default pool and nginx; nothing,
// after a line on standard error, when it could not be set up or started.
inline std::optional<BenchStack> startBenchStack(
    const std::filesystem::path& base,
    const std::vector<std::pair<std::string, std::string>>& sites) {
  BenchStack s = newBenchStack(base);
  if (!s.gen) {
    std::fprintf(stderr, "setup failed\n");
    return std::nullopt;
  }
  for (const auto& [name, page] : sites)
    if (!addSite(*s.gen, base, name, page)) {
      std::fprintf(stderr, "site %s could not be written\n", name.c_str());
      return std::nullopt;
    }
  if (!s.mgr->StartPHPFastCGI("8.3", 9083) || !s.mgr->StartNginx()) {
    std::fprintf(stderr, "stack did not start\n");
    return std::nullopt;
  }
  return s;
}

}  // namespace tavrik::bench
