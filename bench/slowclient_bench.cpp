// The front under hostile clients: 300 connections that send their request a byte at a time and
// 300 that send nothing, each opened again as soon as the server closes it, while a probe asks
// GET /api every 200 ms on a fresh connection, as the dashboard or the command-line client would.
// Prints how many probes were answered and their p99 beside the goal. Uses a free loopback port
// and no services, so it needs no isolation.
//
//   slowclient_bench [seconds]   (default 20)

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/served_api.hpp"
#include "bench/stats.hpp"
#include "platform/socket.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using bench::Clock;

namespace {

constexpr int kSlowClients = 300;
constexpr int kIdleClients = 300;
constexpr auto kByteEvery = std::chrono::milliseconds(100);
constexpr auto kProbeEvery = std::chrono::milliseconds(200);
constexpr int kProbeTimeoutSeconds = 2;
constexpr double kGoalAnsweredShare = 0.95;
constexpr double kGoalP99Ms = 100;

// One attacking connection: the socket, and how much of its request it has sent.
struct Attacker {
  int sock = -1;
  size_t sent = 0;
};

// Whether the server has closed `sock` (or it failed): a read that does not wait finds the end.
bool closedByServer(int sock) {
  char buf[512];
  while (platform::waitReadable(sock, 0) == 1) {
    if (platform::receiveSome(sock, buf, sizeof buf) <= 0) return true;
  }
  return false;
}

// Keeps `count` connections open on `port` until `done`: reopens each one the server closes,
// and, when `request` is not empty, sends it one byte per kByteEvery on each connection (over
// and over). Counts the connections it opened.
void attack(int port, int count, const std::string& request, const std::atomic<bool>& done,
            std::atomic<long>& opened) {
  std::vector<Attacker> conns(static_cast<size_t>(count));
  while (!done) {
    for (auto& a : conns) {
      if (a.sock >= 0 && closedByServer(a.sock)) {
        platform::closeConnection(a.sock);
        a.sock = -1;
      }
      if (a.sock < 0) {
        a.sock = platform::connectTo("127.0.0.1", port);
        a.sent = 0;
        if (a.sock >= 0) ++opened;
      }
      if (a.sock < 0 || request.empty()) continue;
      if (platform::sendSome(a.sock, request.data() + a.sent % request.size(), 1) == 1) ++a.sent;
    }
    std::this_thread::sleep_for(kByteEvery);
  }
  for (auto& a : conns)
    if (a.sock >= 0) platform::closeConnection(a.sock);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  fs::path root = fs::temp_directory_path() / "tavrik-slowclient-bench";
  fs::remove_all(root);
  app::EngineOptions opts;
  opts.startServices = false;
  opts.hostsFile = root / "hosts";
  auto served = bench::serveApi(root / "base", std::move(opts));
  if (!served) return 1;
  const int port = served->port;

  const std::string request = "GET /api/sites HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nX-Padding: " + std::string(200, 'p') + "\r\n\r\n";
  std::atomic<bool> done{false};
  std::atomic<long> slowOpened{0}, idleOpened{0};
  std::thread slow(attack, port, kSlowClients, request, std::cref(done), std::ref(slowOpened));
  std::thread idle(attack, port, kIdleClients, std::string(), std::cref(done),
                   std::ref(idleOpened));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // every attacker connected

  std::vector<double> latencies;
  int probes = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    ++probes;
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(kProbeTimeoutSeconds);
    c.set_read_timeout(kProbeTimeoutSeconds);
    auto start = Clock::now();
    auto r = c.Get("/api");
    if (r && r->status == 200) latencies.push_back(bench::ms(Clock::now() - start));
    std::this_thread::sleep_for(kProbeEvery);
  }
  done = true;
  slow.join();
  idle.join();
  auto counts = served->server->Connections();
  served->stop();
  fs::remove_all(root);

  const double share = probes > 0 ? static_cast<double>(latencies.size()) / probes : 0;
  const double p99 = bench::percentile(latencies, 0.99);
  std::printf(
      "slow clients: %d trickling a byte every %lld ms, %d silent; %ld and %ld connections "
      "opened in %d s; at most %d connections served at once\n",
      kSlowClients, static_cast<long long>(kByteEvery.count()), kIdleClients, slowOpened.load(),
      idleOpened.load(), seconds, counts.peak);
  std::printf("probes answered: %zu of %d (%.1f %%, goal >= %.0f %%): %s\n", latencies.size(),
              probes, share * 100, kGoalAnsweredShare * 100,
              share >= kGoalAnsweredShare ? "met" : "MISSED");
  std::printf("probe p50 %.2f ms, p99 %.2f ms (goal < %.0f ms): %s\n", bench::median(latencies),
              p99, kGoalP99Ms, !latencies.empty() && p99 < kGoalP99Ms ? "met" : "MISSED");
  return 0;
}
