// A real application's page: the front page of a WordPress site (Debian's WordPress, installed
// by tavrikd as a user's creation would install it) in requests per second through our stack,
// against a tuned nginx + php-fpm serving the same site, with the same php.ini and database, on
// the same machine, at 1 and at 8 connections. The reference reaches php-fpm over a unix socket
// with kept-alive FastCGI connections and logs nothing; opcache is checked to be on in both.
// Needs wrk, php-fpm8.2 and WordPress's default theme (scripts/bench.sh installs them) and the
// real ports: run it through scripts/bench.sh, which isolates it.
//
//   wordpress_bench <tavrikd> [seconds per run]   (default 5)

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/daemon.hpp"
#include "bench/reference.hpp"
#include "bench/stats.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::bench;

namespace {

constexpr double kGoal = 0.95;  // ours against the reference
constexpr int kRefPort = 8443;
const std::string kSite = "wpbench";
const std::string kHost = kSite + ".test";

// The reference serving the site as a hand-tuned WordPress server would.
std::string wordPressServer(const fs::path& dir, const fs::path& site, const fs::path& base) {
  return referenceNginxConf(
      dir, fmt::format(R"(    server {{
        listen 127.0.0.1:{port} ssl;
        server_name {host};
        root "{site}";
        index index.php;
        include {base}/nginx/conf/mime.types;
        ssl_certificate "{base}/ssl/{host}.pem";
        ssl_certificate_key "{base}/ssl/{host}-key.pem";
        location / {{
            try_files $uri $uri/ /index.php?$args;
        }}
        location ~ \.php$ {{
            include {base}/nginx/conf/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
            fastcgi_keep_conn on;
            fastcgi_pass fpm;
        }}
    }}
)",
                       fmt::arg("site", site.string()), fmt::arg("base", base.string()),
                       fmt::arg("port", kRefPort), fmt::arg("host", kHost)));
}

// GET https://127.0.0.1:<port><path> with the site's Host; the status code and the body.
std::pair<std::string, std::string> fetch(int port, const std::string& path) {
  auto out =
      platform::runCommand({"curl",
                            {"-sk", "--max-time", "30", "-H", "Host: " + kHost, "-w",
                             "\n%{http_code}", fmt::format("https://127.0.0.1:{}{}", port, path)}});
  if (!out) return {"000", ""};
  size_t nl = out->out.rfind('\n');
  if (nl == std::string::npos) return {"000", out->out};
  return {out->out.substr(nl + 1), out->out.substr(0, nl)};
}

// tavrikd as a child, interrupted and waited for when it goes (it stops its stack then).
struct Daemon {
  pid_t pid = -1;
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGINT);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Daemon() { stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wordpress_bench <tavrikd> [seconds per run]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path root = fs::temp_directory_path() / "tavrik-wordpress-bench";
  const fs::path base = root / "base", ref = root / "reference";
  fs::remove_all(root);
  ::setenv("TAVRIK_BASE_DIR", base.c_str(), 1);
  // mkcert keeps its authority here, never in the user's own store.
  ::setenv("CAROOT", (root / "ca").c_str(), 1);
  if (!testing::cacheDebianWordPress(root / "wp-src", base) ||
      !fs::exists("/usr/share/wordpress/wp-content/themes/twentytwentythree")) {
    std::fprintf(stderr, "Debian's WordPress and its default theme are needed\n");
    return 1;
  }

  Daemon daemon;
  const fs::path log = root / "tavrikd.log";
  daemon.pid = ::fork();
  if (daemon.pid == 0) {
    FILE* out = std::fopen(log.c_str(), "w");
    if (out) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
    }
    ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto waitFor = [](auto ready) {
    for (auto t0 = Clock::now(); ms(Clock::now() - t0) < 120000;) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  if (!waitFor(apiAnswers) || !waitFor(mysqlAnswers)) {
    std::fprintf(stderr, "tavrikd did not come up (see %s)\n", log.c_str());
    return 1;
  }
  auto created = createSite(kSite, "wordpress");
  if (!created) return 1;
  const auto site = nlohmann::json::parse(*created, nullptr, false)["site"];
  if (!site.is_object() || !site["path"].is_string()) {
    std::fprintf(stderr, "unexpected creation answer: %s\n", created->c_str());
    return 1;
  }
  fs::path docroot = site["path"].get<std::string>();
  if (auto pub = site.value("public_dir", std::string()); !pub.empty()) docroot /= pub;
  // Asked through each server, so each answers for its own PHP processes.
  (void)files::writeFile(docroot / "bench-opcache.php",
                         "<?php $s = function_exists('opcache_get_status') ? "
                         "opcache_get_status(false) : false; echo $s && $s['opcache_enabled'] "
                         "? 'on' : 'off';");

  (void)files::makeDirs(ref);
  (void)files::writeFile(ref / "nginx.conf", wordPressServer(ref, docroot, base));
  (void)files::writeFile(ref / "fpm.conf", fpmConf(ref));
  auto fpm = platform::startProcess(
      {platform::lookPath("php-fpm8.2"),
       {"-F", "-R", "-y", (ref / "fpm.conf").string(), "-c", (base / "php" / "php.ini").string()}},
      {ref / "fpm.out", ref / "fpm.out", true});
  auto nginx = platform::startProcess(
      {platform::lookPath("nginx"),
       {"-p", ref.string(), "-c", (ref / "nginx.conf").string(), "-g", "daemon off;"}},
      {ref / "nginx.out", ref / "nginx.out", true});
  auto stopReference = [&] {
    if (nginx) platform::killProcessTree(*nginx);
    if (fpm) platform::killProcessTree(*fpm);
  };
  (void)waitFor(
      [&] { return fs::exists(ref / "fpm.sock") && platform::canConnect("127.0.0.1", kRefPort); });
  if (!fpm || !nginx || !fs::exists(ref / "fpm.sock")) {
    std::fprintf(stderr, "the reference nginx + php-fpm did not start (see %s)\n", ref.c_str());
    stopReference();
    return 1;
  }

  // Both serve the installed front page, with the theme, and run PHP with opcache on.
  for (int port : {443, kRefPort}) {
    auto [status, body] = fetch(port, "/");
    auto [probeStatus, opcache] = fetch(port, "/bench-opcache.php");
    if (status != "200" || body.find("class=\"home") == std::string::npos ||
        body.find("twentytwentythree") == std::string::npos || opcache != "on") {
      std::fprintf(stderr, "port %d: front page %s (%zu bytes), opcache \"%s\"\n%s\n", port,
                   status.c_str(), body.size(), opcache.c_str(), body.substr(0, 600).c_str());
      stopReference();
      return 1;
    }
  }

  // Warm both (opcache, WordPress's own caches, TLS), then alternate, keeping each one's best.
  (void)wrk(443, 8, 2, kHost, "/");
  (void)wrk(kRefPort, 8, 2, kHost, "/");
  for (int connections : {1, 8}) {
    double ours = 0, theirs = 0;
    for (int round = 0; round < 3; ++round) {
      ours = std::max(ours, wrk(443, connections, seconds, kHost, "/"));
      theirs = std::max(theirs, wrk(kRefPort, connections, seconds, kHost, "/"));
    }
    double ratio = theirs > 0 ? ours / theirs : 0;
    std::printf(
        "WordPress front page over HTTPS, %d connection%s: ours %.1f req/s, tuned nginx + "
        "php-fpm %.1f req/s = %.2fx  [goal >= %.2fx] %s\n",
        connections, connections > 1 ? "s" : " ", ours, theirs, ratio, kGoal,
        ratio >= kGoal ? "met" : "NOT MET");
  }
  stopReference();
  daemon.stop();
  fs::remove_all(root);
  return 0;
}
