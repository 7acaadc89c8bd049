// GET /api/sites with 1,000 sites against nginx serving the same bytes as a static file, with
// wrk on loopback at 1 and 16 connections, and the server's peak memory under that load.
// The API server runs in this process (engine built without starting the stack); nginx (sendfile
// on as Debian ships it, keep-alive as long as ours) and wrk are child processes, so this
// process's memory is the server's.
//
//   sitelist_bench [seconds]   (default 5 per run)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "bench/served_api.hpp"
#include "bench/sites.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "platform/socket.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

constexpr int kSites = 1000;
constexpr double kGoalRatio = 0.5;

struct Run {
  double rps = 0;
  double p99ms = 0;
};

// The number after `label` in wrk's output, with its unit turned into milliseconds.
double latencyMs(const std::string& out, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(label + R"(\s+([0-9.]+)(us|ms|s)\b)"))) return -1;
  double v = std::stod(m[1]);
  return m[2] == "us" ? v / 1000 : m[2] == "s" ? v * 1000 : v;
}

Run wrk(int port, int connections, int seconds) {
  std::string cmd = "wrk --latency -t" + std::to_string(connections > 1 ? 2 : 1) + " -c" +
                    std::to_string(connections) + " -d" + std::to_string(seconds) +
                    "s http://127.0.0.1:" + std::to_string(port) + "/api/sites 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  Run r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
    r.rps = std::stod(m[1]);
  r.p99ms = latencyMs(out, "99%");
  if (r.rps == 0) std::fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return r;
}

long residentKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

int freePort() {
  for (int port = 20000 + ::getpid() % 20000;; ++port)
    if (!platform::canConnect("127.0.0.1", port)) return port;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  ::signal(SIGPIPE, SIG_IGN);
  fs::path root = fs::temp_directory_path() / "tavrik-sitelist-bench";
  fs::remove_all(root);
  fs::create_directories(root / "base" / "data");
  fs::create_directories(root / "nginx" / "api");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  domain::DataSchema doc;
  for (int i = 0; i < kSites; ++i) doc.Sites.push_back(tavrik::bench::numberedSite(i));
  (void)files::writeFile(root / "base" / "data" / "tavrik.json", domain::encodeStoreFile(doc));
  app::EngineOptions opts;
  opts.startServices = false;
  opts.hostsFile = root / "hosts";
  auto served = bench::serveApi(root / "base", opts);
  if (!served) return 1;

  // nginx serves the very bytes of the answer.
  std::string answer = *served->engine->store().SitesAnswer();
  (void)files::writeFile(root / "nginx" / "api" / "sites", answer);
  int nginxPort = freePort();
  std::string conf =
      "daemon off;\nworker_processes auto;\nuser root;\npid " +
      (root / "nginx" / "nginx.pid").string() +
      ";\nerror_log stderr crit;\nevents { worker_connections 1024; }\nhttp {\n"
      "  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n"
      "  default_type application/json;\n  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(nginxPort) + ";\n    root " + (root / "nginx").string() + ";\n  }\n}\n";
  (void)files::writeFile(root / "nginx" / "nginx.conf", conf);
  pid_t nginx = ::fork();
  if (nginx == 0) {
    std::string c = (root / "nginx" / "nginx.conf").string(), p = (root / "nginx").string();
    ::execlp("nginx", "nginx", "-p", p.c_str(), "-c", c.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 500 && !platform::canConnect("127.0.0.1", nginxPort); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::atomic<bool> sampling{true};
  std::atomic<long> peakKB{0};
  long idleKB = residentKB("VmRSS:");
  std::thread sampler([&] {
    while (sampling) {
      peakKB = std::max(peakKB.load(), residentKB("VmRSS:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::printf("GET /api/sites, %d sites (%zu bytes), against nginx serving the same bytes\n",
              kSites, answer.size());
  for (int connections : {1, 16}) {
    Run ours = wrk(served->port, connections, seconds);
    Run theirs = wrk(nginxPort, connections, seconds);
    double ratio = theirs.rps > 0 ? ours.rps / theirs.rps : 0;
    std::printf(
        "  %2d conn: %8.0f req/s (p99 %6.2f ms) vs nginx %8.0f req/s (p99 %6.2f ms): "
        "%.2fx   (goal >= %.1fx: %s)\n",
        connections, ours.rps, ours.p99ms, theirs.rps, theirs.p99ms, ratio, kGoalRatio,
        ratio >= kGoalRatio ? "held" : "MISSED");
  }
  sampling = false;
  sampler.join();
  std::printf("  server memory: %.1f MB before the load, peak %.1f MB under it\n", idleKB / 1024.0,
              peakKB / 1024.0);

  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  served->stop();
  fs::remove_all(root);
  return 0;  // a missed goal is printed, not a failure to run
}
