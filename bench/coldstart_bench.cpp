// Cold start, from launching tavrikd with no process of the stack running: to its API answering,
// to the MySQL server answering a query, and to a site created right then being served over
// HTTPS; on an initialised base directory, and the first run on a fresh one. Prints the time of
// each line the daemon prints on the way. Real stack; needs the real ports: run it through
// scripts/bench.sh, which isolates it. The query and the page are asked through the mysql and
// curl programs, whose own starts (a few milliseconds) are counted.
//
//   coldstart_bench <tavrikd> [rounds]   (default 5)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/common.hpp"
#include "bench/daemon.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::bench;

namespace {

struct Run {
  double apiMs = -1, mysqlMs = -1, siteMs = -1;
  std::vector<std::pair<double, std::string>> lines;  // ms after launch, text
};

bool siteServed(const std::string& name) {
  const std::string host = name + ".test";
  auto out =
      platform::runCommand({"curl",
                            {"-sk", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                             "--resolve", host + ":443:127.0.0.1", "https://" + host + "/"}});
  return out && out->exitCode == 0 && out->out != "000" && !out->out.starts_with("5");
}

// Launches tavrikd, reads its lines while polling the API, then MySQL, then creates `site` and
// waits for it to be served; then stops the daemon with an interrupt and waits for it to end.
Run launch(const std::string& tavrikd, const std::string& site) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(tavrikd.c_str(), tavrikd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  Run run;
  std::string pending;
  FILE* in = ::fdopen(fds[0], "r");
  std::thread reader([&] {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, in)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      run.lines.emplace_back(ms(Clock::now() - t0), line);
    }
  });
  while (ms(Clock::now() - t0) < 30000) {
    if (platform::canConnect("127.0.0.1", 48120) && apiAnswers()) {
      run.apiMs = ms(Clock::now() - t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (run.apiMs >= 0 && ms(Clock::now() - t0) < 30000) {
    if (mysqlAnswers()) {
      run.mysqlMs = ms(Clock::now() - t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (run.mysqlMs >= 0 && createSite(site, "custom")) {
    while (ms(Clock::now() - t0) < 30000) {
      if (siteServed(site)) {
        run.siteMs = ms(Clock::now() - t0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ::kill(pid, SIGINT);
  int status;
  ::waitpid(pid, &status, 0);
  reader.join();
  std::fclose(in);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: coldstart_bench <tavrikd> [rounds]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::path base = fs::temp_directory_path() / "tavrik-coldstart-bench";
  fs::remove_all(base);
  ::setenv("TAVRIK_BASE_DIR", (base / "base").c_str(), 1);
  // mkcert keeps its authority here, never in the user's own store.
  ::setenv("CAROOT", (base / "ca").c_str(), 1);
  // The first start initialises the base directory (MySQL data, root password, layout).
  Run first = launch(argv[1], "first");
  if (first.siteMs < 0) {
    std::fprintf(stderr, "tavrikd did not serve a site on its first start\n");
    return 1;
  }
  std::vector<Run> runs;
  std::vector<double> totals, mysqls, sitesServed;
  for (int i = 0; i < rounds; ++i) {
    runs.push_back(launch(argv[1], "cold" + std::to_string(i)));
    totals.push_back(runs.back().apiMs);
    mysqls.push_back(runs.back().mysqlMs);
    sitesServed.push_back(runs.back().siteMs);
  }
  double med = median(totals);
  // The timeline of the run closest to the median.
  const Run* shown = &runs[0];
  for (const Run& r : runs)
    if (std::abs(r.apiMs - med) < std::abs(shown->apiMs - med)) shown = &r;
  std::printf("cold start timeline (initialised base directory):\n");
  for (const auto& [at, line] : shown->lines) {
    if (at > std::max(shown->apiMs, shown->siteMs)) break;
    std::printf("  %6.0f ms  %s\n", at, line.c_str());
  }
  std::printf(
      "  %6.0f ms  API answering\n  %6.0f ms  MySQL answering\n  %6.0f ms  new site served\n",
      shown->apiMs, shown->mysqlMs, shown->siteMs);
  std::printf(
      "cold start, initialised base dir -> API answering: median %.0f ms  [goal <= 800 ms] %s\n",
      med, med >= 0 && med <= 800 ? "met" : "NOT MET");
  std::printf("cold start, initialised base dir -> MySQL answering a query: median %.0f ms\n",
              median(mysqls));
  std::printf("cold start, initialised base dir -> a new site served: median %.0f ms\n",
              median(sitesServed));
  std::printf(
      "first run on a fresh base dir: API answering %.0f ms  [goal <= 3000 ms] %s, MySQL "
      "answering %.0f ms, a new site served %.0f ms\n",
      first.apiMs, first.apiMs <= 3000 ? "met" : "NOT MET", first.mysqlMs, first.siteMs);
  return 0;
}
