// How the cost of a site creation, a deletion, a start and a vhost apply grows with the number of
// sites already in place: the same operations at 10, 100 and 500 HTTPS sites, and the cost per
// site fitted through them. The sites already in place are laid out directly (store record,
// folder, certificate, vhost), as if created earlier; the operations measured go through the
// engine and the real stack. Needs the real ports: run it through scripts/bench.sh.
//
//   scale_bench [rounds]   (default 3 per operation and size)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/engine.hpp"
#include "bench/common.hpp"
#include "bench/sites.hpp"
#include "domain/json.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::bench;

namespace {

constexpr double kGoalPerSiteMs = 0.5;
constexpr double kGoalCreationRatio = 1.5;  // creation at 500 sites against at 10
const std::vector<int> kSizes = {10, 100, 500};

// The creation's time between one progress report and the next, by the step reported first.
using Steps = std::map<std::string, std::vector<double>>;

struct Figures {
  Steps steps;
  double creation = 0, deletion = 0, engineStart = 0, nginxStart = 0, apply = 0, applyCpu = 0,
         nginxTestCpu = 0;
};

// Processor time of a process and of the children it has waited for (nginx's master waits for
// the workers a reload ends), in milliseconds; -1 when it cannot be read.
double cpuMs(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  if (f.size() < 15) return -1;
  // After the name: state is field 3, utime 14, stime 15, cutime 16, cstime 17.
  double ticks = 0;
  for (int i = 11; i <= 14; ++i) ticks += std::atof(f[i].c_str());
  return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Processor time of the children this process has waited for, in milliseconds.
double waitedChildrenCpuMs() {
  struct rusage use {};
  ::getrusage(RUSAGE_CHILDREN, &use);
  auto msOf = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return msOf(use.ru_utime) + msOf(use.ru_stime);
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  double mx = 0, my = 0;
  for (size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= x.size();
  my /= y.size();
  double num = 0, den = 0;
  for (size_t i = 0; i < x.size(); ++i)
    num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
  return den == 0 ? 0 : num / den;
}

// Lays out `count` sites under `base` as earlier creations would have left them.
bool layOutSites(const fs::path& base, int count) {
  auto gen = nginx::NewGenerator((base / "nginx" / "vhosts").string(), (base / "logs").string(),
                                 (base / "ssl").string());
  if (!gen || !files::makeDirs(base / "data")) return false;
  auto version = platform::runCommand({"nginx", {"-v"}});
  if (version)
    if (auto v = process::parseNginxVersion(version->combined())) (void)(*gen)->SetNginxVersion(*v);
  const fs::path cert = base / "bench-cert.pem", key = base / "bench-key.pem";
  if (!makeCertificate(cert, key)) return false;
  domain::DataSchema doc;
  for (int i = 0; i < count; ++i) {
    domain::Site s = numberedSite(i);
    s.Path = (base / "sites" / s.Name).string();
    s.PublicDir = "";
    s.Framework = "custom";
    std::error_code ec;
    if (!files::makeDirs(s.Path) ||
        !files::writeFile(fs::path(s.Path) / "index.php", "<?php echo 'hi';"))
      return false;
    fs::copy_file(cert, base / "ssl" / (s.Domain + ".pem"), fs::copy_options::overwrite_existing,
                  ec);
    fs::copy_file(key, base / "ssl" / (s.Domain + "-key.pem"), fs::copy_options::overwrite_existing,
                  ec);
    if (ec || !(*gen)->GenerateVHost(9083, s)) return false;
    doc.Sites.push_back(std::move(s));
  }
  return files::writeFile(base / "data" / "tavrik.json", domain::encodeStoreFile(doc)).has_value();
}

std::optional<Figures> measure(const fs::path& root, int count, int rounds) {
  const fs::path base = root / "base";
  fs::remove_all(base);
  if (!layOutSites(base, count)) {
    std::fprintf(stderr, "could not lay out %d sites\n", count);
    return std::nullopt;
  }
  app::EngineOptions opts;
  opts.hostsFile = root / "hosts";
  (void)files::writeFile(opts.hostsFile, "127.0.0.1 localhost\n");
  Figures f;
  // The first start initialises the base directory; the starts measured find it ready.
  std::vector<double> starts;
  std::unique_ptr<app::ServerEngine> engine;
  for (int r = 0; r <= rounds; ++r) {
    if (engine) engine->Shutdown();
    engine.reset();
    auto t0 = Clock::now();
    auto e = app::NewServerEngine(base.string(), opts);
    if (!e) {
      std::fprintf(stderr, "engine: %s\n", e.error().message.c_str());
      return std::nullopt;
    }
    if (r > 0) starts.push_back(ms(Clock::now() - t0));
    engine = std::move(*e);
  }
  f.engineStart = median(starts);
  // nginx reading the whole configuration, as every reload and start does: the part of their
  // cost that is nginx's own.
  std::vector<double> tests;
  const process::StackPaths& paths = engine->services().paths();
  for (int r = 0; r < rounds; ++r) {
    const double cpu0 = waitedChildrenCpuMs();
    (void)platform::runCommand(
        {paths.nginx(),
         {"-q", "-t", "-p", paths.nginxDir.string(), "-c", paths.nginxConf.string()}});
    tests.push_back(waitedChildrenCpuMs() - cpu0);
  }
  f.nginxTestCpu = median(tests);

  std::vector<double> creations, deletions, nginxStarts, applies, applyCpus;
  for (int r = 0; r <= rounds; ++r) {  // the first round warms up and is not counted
    // Each operation starts once what the one before left behind has settled (nginx's old
    // processes ending and being waited for), so that it is timed alone.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
    settle();
    app::CreateSiteRequest req;
    req.Name = "scale-" + std::to_string(r);
    req.Framework = "custom";
    auto t0 = Clock::now();
    auto mark = t0;
    std::string stage = "start";
    Steps steps;
    auto site = engine->CreateSite(req, [&](const std::string& st, const std::string&, int) {
      auto now = Clock::now();
      steps[stage].push_back(ms(now - mark));
      stage = st;
      mark = now;
    });
    steps[stage].push_back(ms(Clock::now() - mark));
    double created = ms(Clock::now() - t0);
    if (!site) {
      std::fprintf(stderr, "create: %s\n", site.error().message.c_str());
      return std::nullopt;
    }
    settle();
    t0 = Clock::now();
    if (auto st = engine->DeleteSite(site->ID); !st) {
      std::fprintf(stderr, "delete: %s\n", st.error().message.c_str());
      return std::nullopt;
    }
    double deleted = ms(Clock::now() - t0);
    // A vhost of a site already laid out, written again and applied.
    const nginx::Generator& gen = engine->nginxGenerator();
    domain::Site again = numberedSite(r % count);
    const int master = engine->services().ServicePID("nginx");
    settle();
    const double cpu0 = cpuMs(master);
    t0 = Clock::now();
    auto applied = engine->services().ApplyVHost(gen.vhostPath(again.Domain));
    double apply = ms(Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double applyCpu = cpuMs(master) - cpu0;
    settle();
    t0 = Clock::now();
    auto started = engine->services().StartNginx();
    double nginxStart = ms(Clock::now() - t0);
    if (!applied || !started) {
      std::fprintf(stderr, "nginx: %s\n", (!applied ? applied : started).error().message.c_str());
      return std::nullopt;
    }
    if (r == 0) continue;
    for (auto& [name, times] : steps)
      f.steps[name].insert(f.steps[name].end(), times.begin(), times.end());
    creations.push_back(created);
    deletions.push_back(deleted);
    applies.push_back(apply);
    applyCpus.push_back(applyCpu);
    nginxStarts.push_back(nginxStart);
  }
  f.creation = median(creations);
  f.deletion = median(deletions);
  f.apply = median(applies);
  f.applyCpu = median(applyCpus);
  f.nginxStart = median(nginxStarts);
  engine->Shutdown();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path root = fs::temp_directory_path() / "tavrik-scale-bench";
  fs::remove_all(root);
  // mkcert keeps its authority here, never in the user's own store.
  setenv("CAROOT", (root / "ca").c_str(), 1);
  std::vector<Figures> figures;
  for (int count : kSizes) {
    auto f = measure(root, count, rounds);
    if (!f) return 1;
    figures.push_back(*f);
  }
  std::vector<double> x(kSizes.begin(), kSizes.end());
  struct Row {
    const char* name;
    double Figures::*field;
  };
  const Row rows[] = {{"site creation (custom)", &Figures::creation},
                      {"site deletion", &Figures::deletion},
                      {"stack start (engine)", &Figures::engineStart},
                      {"nginx start", &Figures::nginxStart},
                      {"vhost apply", &Figures::apply},
                      {"nginx CPU of an apply", &Figures::applyCpu},
                      {"nginx -t CPU (its parse)", &Figures::nginxTestCpu}};
  std::printf("scaling with the sites in place (median of %d, ms):\n", rounds);
  std::printf("  %-24s %9s %9s %9s   %s\n", "", "10 sites", "100 sites", "500 sites", "per site");
  for (const Row& row : rows) {
    std::vector<double> y;
    for (const Figures& f : figures) y.push_back(f.*(row.field));
    double perSite = slope(x, y);
    std::printf("  %-24s %9.0f %9.0f %9.0f   %+.2f ms  [goal <= +%.1f ms] %s\n", row.name, y[0],
                y[1], y[2], perSite, kGoalPerSiteMs, perSite <= kGoalPerSiteMs ? "met" : "NOT MET");
  }
  std::printf("  creation by step (from the progress report named to the next):\n");
  for (const auto& [name, times] : figures.front().steps) {
    std::printf("    %-22s", name.c_str());
    for (const Figures& f : figures)
      std::printf(" %9.0f", f.steps.count(name) ? median(f.steps.at(name)) : 0.0);
    std::printf("\n");
  }
  double ratio = figures.back().creation / figures.front().creation;
  std::printf("  creation at 500 sites against at 10: %.2fx  [goal <= %.1fx] %s\n", ratio,
              kGoalCreationRatio, ratio <= kGoalCreationRatio ? "met" : "NOT MET");
  fs::remove_all(root);
  return 0;
}
