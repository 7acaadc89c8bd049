// Where the seconds of a site creation go: creates and deletes custom and Laravel sites against
// the real stack and prints the median of each step, of the whole creation and of the deletion.
// Needs the real ports: run it through scripts/bench.sh, which isolates it.
//
//   site_bench [rounds]   (default 5 per framework)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/engine.hpp"
#include "bench/stats.hpp"

namespace fs = std::filesystem;
using tavrik::bench::Clock;
using tavrik::bench::median;
using tavrik::bench::ms;

namespace {

// What runs between one progress report and the next.
const std::map<std::string, std::string> kStepAfter = {
    {"", "input check, directory"},  {"database", "database + framework files"},
    {"ssl", "certificate (mkcert)"}, {"hosts", "hosts entry"},
    {"php", "PHP pool + vhost"},     {"nginx", "nginx test + restart, store"},
};
const std::vector<std::string> kOrder = {"", "database", "ssl", "hosts", "php", "nginx"};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  fs::path root = fs::temp_directory_path() / "tavrik-bench";
  fs::remove_all(root);
  // mkcert keeps its authority here, never in the user's own store.
  setenv("CAROOT", (root / "ca").c_str(), 1);
  if (!getenv("TAVRIK_LARAVEL_SKELETON_URL"))
    setenv("TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/laravel.zip", 1);

  auto start = Clock::now();
  auto engine = tavrik::app::NewServerEngine((root / "base").string());
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().message.c_str());
    return 1;
  }
  std::printf("stack start: %.0f ms\n\n", ms(Clock::now() - start));

  for (const char* framework : {"custom", "laravel"}) {
    std::map<std::string, std::vector<double>> steps;
    std::vector<double> totals, deletions;
    for (int i = 0; i < rounds; ++i) {
      tavrik::app::CreateSiteRequest req;
      req.Name = std::string("bench-") + framework + "-" + std::to_string(i);
      req.Framework = framework;
      std::string stage;  // the step running since `mark`
      auto t0 = Clock::now(), mark = t0;
      auto site = (*engine)->CreateSite(req, [&](const std::string& s, const std::string&, int) {
        auto now = Clock::now();
        steps[stage].push_back(ms(now - mark));
        stage = s;
        mark = now;
      });
      totals.push_back(ms(Clock::now() - t0));
      if (!site) {
        std::fprintf(stderr, "create %s: %s\n", req.Name.c_str(), site.error().message.c_str());
        return 1;
      }
      auto d0 = Clock::now();
      if (auto st = (*engine)->DeleteSite(site->ID); !st) {
        std::fprintf(stderr, "delete %s: %s\n", req.Name.c_str(), st.error().message.c_str());
        return 1;
      }
      deletions.push_back(ms(Clock::now() - d0));
    }
    std::printf("%s site, median of %d rounds\n", framework, rounds);
    for (const auto& key : kOrder)
      std::printf("  %-32s %8.1f ms\n", kStepAfter.at(key).c_str(), median(steps[key]));
    std::printf("  %-32s %8.1f ms\n", "whole creation", median(totals));
    std::printf("  %-32s %8.1f ms\n\n", "deletion", median(deletions));
  }
  (*engine)->Shutdown();
  return 0;
}
