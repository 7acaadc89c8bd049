// A PHP page printing "hi" over HTTPS: requests per second through our nginx and PHP pool,
// against a tuned nginx with php-fpm (static workers, kept-alive FastCGI connections) on the same
// machine, both at 1 and at 16 connections. For comparison it also measures the same php-fpm
// reached the way a site's vhost reaches its pool: a new TCP connection for every request and a
// per-site access log. Needs wrk and php-fpm8.2 (scripts/bench.sh installs them) and the real
// ports: run it through scripts/bench.sh, which isolates it.
//
//   php_bench [seconds per run]   (default 4)

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/common.hpp"
#include "bench/daemon.hpp"
#include "bench/reference.hpp"
#include "core/strings.hpp"
#include "platform/socket.hpp"
#include "process/services.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::bench;

namespace {

constexpr int kTunedPort = 8443;
constexpr int kPlainPort = 8444;  // php-fpm reached as a site's vhost reaches its pool
constexpr int kFpmTcpPort = 9084;

// Requests per second for the "hi" page on `port` (see wrk).
double hiRate(int port, int connections, int seconds) {
  return wrk(port, connections, seconds, "hi.test", "/index.php");
}

// The reference: nginx tuned by hand in front of php-fpm with the same php.ini.
std::string tunedNginxConf(const fs::path& dir, const fs::path& site, const fs::path& base) {
  return referenceNginxConf(
      dir, fmt::format(R"(    server {{
        listen 127.0.0.1:{port} ssl;
        server_name hi.test;
        root "{site}";
        ssl_certificate "{base}/bench-cert.pem";
        ssl_certificate_key "{base}/bench-key.pem";
        location ~ \.php$ {{
            include {base}/nginx/conf/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
            fastcgi_keep_conn on;
            fastcgi_pass fpm;
        }}
    }}
    server {{
        listen 127.0.0.1:{plainPort} ssl;
        server_name hi.test;
        root "{site}";
        ssl_certificate "{base}/bench-cert.pem";
        ssl_certificate_key "{base}/bench-key.pem";
        access_log {dir}/hi.test_access.log;
        location ~ \.php$ {{
            include {base}/nginx/conf/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
            fastcgi_pass 127.0.0.1:{fpmTcpPort};
        }}
    }}
)",
                       fmt::arg("dir", dir.string()), fmt::arg("site", site.string()),
                       fmt::arg("base", base.string()), fmt::arg("port", kTunedPort),
                       fmt::arg("plainPort", kPlainPort), fmt::arg("fpmTcpPort", kFpmTcpPort)));
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  fs::path base = fs::temp_directory_path() / "tavrik-php-bench";
  auto stack = startBenchStack(base, {{"hi", "<?php echo 'hi';"}});
  if (!stack) return 1;
  auto& mgr = stack->mgr;

  fs::path tuned = base / "tuned";
  (void)files::makeDirs(tuned);
  (void)files::writeFile(tuned / "nginx.conf", tunedNginxConf(tuned, base / "sites" / "hi", base));
  (void)files::writeFile(tuned / "fpm.conf",
                         fpmConf(tuned, fpmPool("tcp", fmt::format("127.0.0.1:{}", kFpmTcpPort))));
  auto fpm = platform::startProcess({"php-fpm8.2",
                                     {"-F", "-R", "-y", (tuned / "fpm.conf").string(), "-c",
                                      (base / "php" / "php.ini").string()}},
                                    {tuned / "fpm.out", tuned / "fpm.out", true});
  auto nginx = platform::startProcess(
      {mgr->paths().nginx(),
       {"-p", tuned.string(), "-c", (tuned / "nginx.conf").string(), "-g", "daemon off;"}},
      {tuned / "nginx.out", tuned / "nginx.out", true});
  for (int i = 0; i < 200 && !(fs::exists(tuned / "fpm.sock") &&
                               platform::canConnect("127.0.0.1", kTunedPort));
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fpm || !nginx || !fs::exists(tuned / "fpm.sock")) {
    std::fprintf(stderr, "the reference nginx + php-fpm did not start (see %s)\n",
                 tuned.string().c_str());
    return 1;
  }

  for (int port : {443, kTunedPort, kPlainPort}) {
    auto page = platform::runCommand(
        {"curl",
         {"-sk", "--max-time", "10", "--resolve", fmt::format("hi.test:{}:127.0.0.1", port),
          fmt::format("https://hi.test:{}/index.php", port)}});
    if (!page || page->out != "hi") {
      std::fprintf(stderr, "port %d does not serve the page: \"%s\"\n", port,
                   page ? page->combined().c_str() : page.error().message.c_str());
      return 1;
    }
  }
  // Warm all three (opcache, TLS session caches), then alternate, keeping each one's best run.
  (void)hiRate(443, 4, 1);
  (void)hiRate(kTunedPort, 4, 1);
  (void)hiRate(kPlainPort, 4, 1);
  for (int connections : {1, 16}) {
    double ours = 0, ref = 0, plain = 0;
    for (int round = 0; round < 2; ++round) {
      ours = std::max(ours, hiRate(443, connections, seconds));
      ref = std::max(ref, hiRate(kTunedPort, connections, seconds));
      plain = std::max(plain, hiRate(kPlainPort, connections, seconds));
    }
    double ratio = ref > 0 ? ours / ref : 0;
    // No goal: a new TCP connection to the pool and the access log, what sets ours apart here,
    // cost about 0.1 ms a request, a fraction of a real page (see wordpress_bench), and a
    // kept-alive TCP connection to PHP would stall pages that PHP sends in pieces.
    std::printf(
        "PHP \"hi\" over HTTPS, %2d connection%s: ours %.0f req/s, tuned nginx + php-fpm "
        "%.0f req/s = %.2fx  [no goal: see the WordPress page]\n",
        connections, connections > 1 ? "s" : " ", ours, ref, ratio);
    std::printf(
        "    for comparison, php-fpm over a new TCP connection per request with an access log: "
        "%.0f req/s = %.2fx of the tuned one; ours = %.2fx of it\n",
        plain, ref > 0 ? plain / ref : 0, plain > 0 ? ours / plain : 0);
  }
  platform::killProcessTree(*nginx);
  platform::killProcessTree(*fpm);
  mgr->StopAll();
  return 0;
}
