// Applying a new vhost: the time from a written vhost file to nginx serving it (configuration
// test and graceful reload) with HTTPS sites in place, whether a request in flight on
// another site survives it, and, for comparison, the same with 2.5 times as many sites and a
// full restart. Each round's new site is removed again (untimed) so that every round applies
// to the same number of sites. nginx's master takes no signal for a tenth of a second after it
// started the workers of a reload, so a round starts once that is over, and an apply that comes
// right after another reload is shown apart. Real nginx and php-cgi; needs the real ports: run it
// through scripts/bench.sh, which isolates it.
//
//   reload_bench [rounds] [sites]   (default 15 rounds, 10 sites)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/common.hpp"
#include "process/services.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::bench;

namespace {

// GET https://<host>/<path> through our nginx; the body, or "" when the request failed.
std::string fetch(const std::string& host, const std::string& path) {
  auto out = platform::runCommand({"curl",
                                   {"-sk", "--max-time", "30", "--resolve", host + ":443:127.0.0.1",
                                    "https://" + host + path}});
  return out && out->exitCode == 0 ? out->out : "";
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int kSites = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  fs::path base = fs::temp_directory_path() / "tavrik-reload-bench";
  std::vector<std::pair<std::string, std::string>> sites;
  for (int i = 0; i < kSites; ++i)
    sites.emplace_back("site" + std::to_string(i), "<?php echo 'hi';");
  sites.emplace_back("slow", "<?php sleep(2); echo 'finished';");
  auto stack = startBenchStack(base, sites);
  if (!stack) return 1;
  auto& mgr = stack->mgr;
  const nginx::Generator& gen = *stack->gen;

  // Each round adds a site, applies it, checks that it is served and takes it away again.
  auto applyRounds = [&](const std::string& prefix, int count,
                         bool settle) -> std::optional<std::vector<double>> {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      std::string name = prefix + std::to_string(i);
      if (!addSite(gen, base, name, "<?php echo 'new';")) return std::nullopt;
      auto t0 = Clock::now();
      auto st = mgr->ApplyVHost(gen.vhostPath(name + ".test"));
      times.push_back(ms(Clock::now() - t0));
      // Each on a connection of its own: every worker that takes connections must serve it.
      for (int check = 0; check < 4; ++check) {
        std::string got = fetch(name + ".test", "/");
        if (!st || got != "new") {
          std::fprintf(stderr, "%s is not served after its reload (%s): got \"%s\"\n", name.c_str(),
                       st ? "applied" : st.error().message.c_str(), got.c_str());
          return std::nullopt;
        }
      }
      if (!gen.DeleteVHost(name + ".test") || !mgr->ReloadNginx()) {
        std::fprintf(stderr, "%s could not be taken away again\n", name.c_str());
        return std::nullopt;
      }
      if (settle) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return times;
  };
  auto apply = applyRounds("new", rounds, true);
  auto applyAfterReload = applyRounds("next", std::max(3, rounds / 3), false);
  if (!apply || !applyAfterReload) return 1;
  // The same with more sites in place.
  const int kMoreSites = kSites * 5 / 2;
  for (int i = kSites; i < kMoreSites; ++i)
    if (!addSite(gen, base, "site" + std::to_string(i), "<?php echo 'hi';")) return 1;
  if (!mgr->ReloadNginx()) return 1;
  auto applyMore = applyRounds("more", std::max(3, rounds / 3), true);
  if (!applyMore) return 1;

  // A request that takes two seconds, with a site created while it runs.
  std::string slowBody;
  std::thread slow([&] { slowBody = fetch("slow.test", "/"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (!addSite(gen, base, "during", "<?php echo 'during';")) return 1;
  (void)mgr->ApplyVHost(gen.vhostPath("during.test"));
  slow.join();
  bool kept = slowBody == "finished";

  std::vector<double> restart;
  for (int i = 0; i < 3; ++i) {
    auto t0 = Clock::now();
    (void)mgr->StartNginx();
    restart.push_back(ms(Clock::now() - t0));
  }
  mgr->StopAll();

  double med = median(*apply);
  std::printf(
      "applying a new vhost (config test + graceful reload, %d HTTPS sites): median %.0f ms"
      ", max %.0f ms  [goal <= 60 ms] %s\n",
      kSites, med, *std::max_element(apply->begin(), apply->end()), med <= 60 ? "met" : "NOT MET");
  std::printf("for comparison, the same right after another reload: median %.0f ms, max %.0f ms\n",
              median(*applyAfterReload),
              *std::max_element(applyAfterReload->begin(), applyAfterReload->end()));
  std::printf("for comparison, the same with %d HTTPS sites: median %.0f ms, max %.0f ms\n",
              kMoreSites, median(*applyMore),
              *std::max_element(applyMore->begin(), applyMore->end()));
  std::printf("request in flight while a site is created: %s  [goal: not cut] %s\n",
              kept ? "completed" : "cut", kept ? "met" : "NOT MET");
  std::printf("for comparison, a full nginx restart: median %.0f ms\n", median(restart));
  return 0;
}
