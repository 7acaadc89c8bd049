// Cold start: from launching tavrikd on an initialised base directory to its API answering, with
// the time of each line it prints on the way. Real stack; needs the real ports: run it through
// scripts/bench.sh, which isolates it.
//
//   coldstart_bench <tavrikd> [rounds]   (default 5)

#include <httplib.h>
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
#include "platform/socket.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::bench;

namespace {

struct Run {
  double apiMs = -1;
  std::vector<std::pair<double, std::string>> lines;  // ms after launch, text
};

// True once GET /api/services answers (not just the port accepting). Asked from here, not
// through a curl process, whose own start would be counted.
bool apiAnswers() {
  httplib::Client client("127.0.0.1", 48120);
  client.set_connection_timeout(1);
  client.set_read_timeout(1);
  auto res = client.Get("/api/services");
  return res && res->status == 200;
}

// Launches tavrikd, reads its lines while polling the API, then stops it with an interrupt and
// waits for it to end.
Run launch(const std::string& tavrikd) {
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
  ::setenv("TAVRIK_BASE_DIR", base.c_str(), 1);
  // The first start initialises the base directory (MySQL data, root password, layout).
  if (launch(argv[1]).apiMs < 0) {
    std::fprintf(stderr, "tavrikd did not answer on its first start\n");
    return 1;
  }
  std::vector<Run> runs;
  std::vector<double> totals;
  for (int i = 0; i < rounds; ++i) {
    runs.push_back(launch(argv[1]));
    totals.push_back(runs.back().apiMs);
  }
  double med = median(totals);
  // The timeline of the run closest to the median.
  const Run* shown = &runs[0];
  for (const Run& r : runs)
    if (std::abs(r.apiMs - med) < std::abs(shown->apiMs - med)) shown = &r;
  std::printf("cold start timeline (initialised base directory):\n");
  for (const auto& [at, line] : shown->lines) {
    if (at > shown->apiMs) break;
    std::printf("  %6.0f ms  %s\n", at, line.c_str());
  }
  std::printf("  %6.0f ms  API answering\n", shown->apiMs);
  std::printf(
      "cold start, initialised base dir -> API answering: median %.0f ms  [goal <= 600 ms] %s\n",
      med, med >= 0 && med <= 600 ? "met" : "NOT MET");
  return 0;
}
