// The front under load: 20 site creations at once against the real stack, each polled for its
// progress while a further client lists the sites, and the p50/p99 of the polls and of the
// lists. Needs the real ports: run it through scripts/bench.sh, which isolates it.
//
//   load_bench [creations]   (default 20)

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/served_api.hpp"
#include "bench/stats.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using bench::Clock;

namespace {

constexpr double kGoalP99Ms = 100;

struct Latencies {
  std::mutex mu;
  std::vector<double> ms;  // guarded by mu
  void add(Clock::duration d) {
    std::lock_guard lock(mu);
    ms.push_back(bench::ms(d));
  }
  double percentile(double p) {
    std::lock_guard lock(mu);
    return bench::percentile(ms, p);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int creations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  fs::path root = fs::temp_directory_path() / "tavrik-load-bench";
  fs::remove_all(root);
  setenv("CAROOT", (root / "ca").c_str(), 1);  // mkcert's authority, never the user's own
  auto served = bench::serveApi(root / "base");
  if (!served) return 1;
  const int port = served->port;
  app::ServerEngine& engine = *served->engine;

  Latencies polls, lists;
  std::atomic<int> running{creations}, failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < creations; ++i) {
    std::string token = "load-" + std::to_string(i);
    clients.emplace_back([&, i, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(600, 0);
      std::string body = R"({"name":"load)" + std::to_string(i) +
                         R"(","framework":"custom","progress_token":")" + token + R"("})";
      auto r = c.Post("/api/sites", body, "application/json");
      if (!r || r->status != 200) ++failed;
      --running;
    });
    clients.emplace_back([&, token] {
      httplib::Client c("127.0.0.1", port);
      while (running > 0) {
        auto start = Clock::now();
        auto r = c.Get("/api/sites/progress/" + token);
        if (r && r->status == 200) polls.add(Clock::now() - start);
        if (r && r->body.find("\"done\":true") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  clients.emplace_back([&] {
    httplib::Client c("127.0.0.1", port);
    while (running > 0) {
      auto start = Clock::now();
      auto r = c.Get("/api/sites");
      if (r && r->status == 200) lists.add(Clock::now() - start);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto start = Clock::now();
  for (auto& t : clients) t.join();
  double total = std::chrono::duration<double>(Clock::now() - start).count();

  double pollP99 = polls.percentile(0.99), listP99 = lists.percentile(0.99);
  std::printf("%d simultaneous creations (%d failed) in %.1f s\n", creations, failed.load(), total);
  std::printf("  progress polls: %zu, p50 %.1f ms, p99 %.1f ms   (goal p99 < %.0f ms: %s)\n",
              polls.ms.size(), polls.percentile(0.5), pollP99, kGoalP99Ms,
              pollP99 < kGoalP99Ms ? "held" : "MISSED");
  std::printf("  GET /api/sites: %zu, p50 %.1f ms, p99 %.1f ms   (goal p99 < %.0f ms: %s)\n",
              lists.ms.size(), lists.percentile(0.5), listP99, kGoalP99Ms,
              listP99 < kGoalP99Ms ? "held" : "MISSED");

  for (int i = 0; i < creations; ++i) (void)engine.DeleteSite("load" + std::to_string(i));
  served->stop();
  engine.Shutdown();
  fs::remove_all(root);
  return 0;  // a missed goal is printed, not a failure to run
}
