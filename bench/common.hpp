#pragma once
// Small helpers shared by the stack benchmarks: timing, medians, a throw-away HTTPS certificate
// and HTTPS sites on the real stack.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "domain/records.hpp"
#include "nginx/generator.hpp"
#include "platform/process.hpp"
#include "process/services.hpp"

namespace tavrik::bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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

}  // namespace tavrik::bench
