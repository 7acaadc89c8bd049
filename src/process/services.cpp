#include "process/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/elevation.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "platform/socket.hpp"
#include "process/service_internals.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tavrik::process {

namespace {

constexpr const char* kMailpitKey = "mailpit";

constexpr const char* kMySQLTitle = "Native MySQL Database";

double round2(double v) { return std::round(v * 100.0) / 100.0; }

StackPaths stackPaths(const std::string& baseDir, const ServiceOptions& opts) {
  StackPaths p(platform::utf8ToPath(baseDir), opts.searchPath);
  if (opts.mailDevDir) p.mailDevDir = *opts.mailDevDir;
  return p;
}

}  // namespace

ServiceManager::ServiceManager(std::string baseDir, std::shared_ptr<JobSupervisor> supervisor,
                               ServiceOptions opts)
    : baseDir_(std::move(baseDir)),
      paths_(stackPaths(baseDir_, opts)),
      supervisor_(std::move(supervisor)),
      opts_(std::move(opts)),
      runner_(opts_.runner ? *opts_.runner : platform::systemRunner()),
      mysqlPassword_(opts_.mysqlRootPassword
                         ? *opts_.mysqlRootPassword
                         : platform::environmentValue("TAVRIK_MYSQL_ROOT_PASSWORD", "kwpz")),
      php_(paths_, runner_) {
  if (opts_.watchdog) watchdog_ = std::thread([this] { watchdogLoop(); });
}

ServiceManager::~ServiceManager() {
  {
    std::lock_guard lock(watchMu_);
    stopping_ = true;
  }
  watchCv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

std::unique_ptr<ServiceManager> NewServiceManager(std::string baseDir,
                                                  std::shared_ptr<JobSupervisor> supervisor,
                                                  ServiceOptions opts) {
  return std::make_unique<ServiceManager>(std::move(baseDir), std::move(supervisor),
                                          std::move(opts));
}

void ServiceManager::watchdogLoop() {
  std::unique_lock lock(watchMu_);
  for (;;) {
    watchCv_.wait_for(lock, opts_.watchdogInterval, [this] { return stopping_; });
    if (stopping_) return;
    if (paused_) continue;
    lock.unlock();
    if (opts_.onWatchdogTick) opts_.onWatchdogTick();
    (void)startMySQL(By::kWatchdog);
    for (const PHPRuntime& rt : watchedPools())
      (void)startPHPFastCGI(rt.label, rt.port, By::kWatchdog);
    lock.lock();
  }
}

std::vector<PHPRuntime> ServiceManager::watchedPools() {
  std::vector<std::string> labels;
  for (const PHPRuntime& rt : php_.withStack()) labels.push_back(rt.label);
  {
    std::lock_guard lock(mu_);
    labels.insert(labels.end(), watchedPools_.begin(), watchedPools_.end());
  }
  return php_.ForLabels(labels);
}

// StopAll may have paused the watchdog after a tick looked, while the tick waited for mu_: a
// start it then made would outlive the shutdown.
bool ServiceManager::watchdogPaused() {
  std::lock_guard lock(watchMu_);
  return paused_;
}

void ServiceManager::print(std::string_view line) {
  if (opts_.print) {
    opts_.print(line);
    return;
  }
  std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

platform::PortListeners ServiceManager::listeners(int port) const {
  return opts_.portListeners ? opts_.portListeners(port) : platform::loopbackListeners(port);
}

bool ServiceManager::waitServing(int pid, int port, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The tables are read only once something answers: a scan of every process costs more
    // than a connection attempt.
    if (platform::canConnect("127.0.0.1", port)) {
      const auto pids = listeners(port).pids;
      if (std::find(pids.begin(), pids.end(), pid) != pids.end()) return true;
    }
    if (!isProcessAlive(pid) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

std::optional<std::string> ServiceManager::portTakenBy(int port, int ours) const {
  platform::PortListeners l = listeners(port);
  // A socket no process is seen to hold is mostly one whose processes are ending (a pool just
  // ended with its workers): it goes within moments.
  for (int i = 0; i < 50 && l.listening && l.pids.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    l = listeners(port);
  }
  if (!l.listening) return std::nullopt;
  if (ours > 0 && std::find(l.pids.begin(), l.pids.end(), ours) != l.pids.end())
    return std::nullopt;
  std::string who;
  for (int pid : l.pids) {
    std::string name = platform::processImageName(pid);
    who += (who.empty() ? "" : ", ") + fmt::format("{} (pid {})", name.empty() ? "?" : name, pid);
  }
  if (who.empty()) return fmt::format("port {} is held by another program", port);
  return fmt::format("port {} is held by another program: {}", port, who);
}

Status ServiceManager::refuseStartLocked(const std::string& key, std::string_view title,
                                         const std::string& why) {
  auto it = lastError_.find(key);
  if (it == lastError_.end() || it->second != why)
    print(fmt::format("❌ [AUTO-START] {} not started: {}", title, why));
  lastError_[key] = why;
  return fail(why);
}

bool ServiceManager::runningLocked(const std::string& key) const {
  auto it = services_.find(key);
  return it != services_.end() && isProcessAlive(it->second.pid);
}

// A service that has ended may have left workers behind (a pool's children keep its port);
// they go before a new process takes its place.
void ServiceManager::retireLocked(const std::string& key) {
  auto it = services_.find(key);
  if (it != services_.end()) platform::killProcessTree(it->second.pid);
}

void ServiceManager::recordLocked(const std::string& key, int pid) {
  services_[key] = Running{pid, std::chrono::system_clock::now()};
  lastError_.erase(key);
}

Status ServiceManager::noteFailureLocked(const std::string& key, Status s) {
  if (!s) lastError_[key] = s.error().message;
  return s;
}

Status ServiceManager::runToCompletion(const platform::Command& cmd) {
  auto out = runner_.Run(cmd);
  if (!out) return fail(out.error());
  if (out->exitCode != 0) return fail(fmt::format("exit status {}", out->exitCode));
  return {};
}

void ServiceManager::StartAll() {
  {
    std::lock_guard lock(watchMu_);
    paused_ = false;
  }
  // The MySQL data directory is initialised by the MySQL start itself, under mu_, so that a
  // watchdog tick can never start a server on a directory that is still being made.
  (void)ensureNginxLayout(paths_);
  (void)ensurePhpLayout(paths_);
  endLeftovers();
  // The services come up side by side: each start waits only for its own port, and the
  // credential check waits for the MySQL server's.
  (void)StartMySQL();
  std::vector<std::thread> starts;
  for (const PHPRuntime& rt : php_.withStack())
    starts.emplace_back([this, rt] { (void)StartPHPFastCGI(rt.label, rt.port); });
  starts.emplace_back([this] { (void)StartNginx(); });
  starts.emplace_back([this] { (void)StartMailpit(); });
  (void)EnsureMySQLCredentials();
  for (std::thread& t : starts) t.join();
}

// A killed predecessor leaves nginx and the pools running (MySQL dies with it). A second pool on
// a port still held would fail at once, again at every watchdog tick, while the old one serves
// unsupervised; so the first start of this manager ends them. Only processes of the stack's
// programs whose command line names this base directory are ended.
void ServiceManager::endLeftovers() {
  {
    std::lock_guard lock(mu_);
    if (leftoversEnded_) return;
    leftoversEnded_ = true;
  }
  std::vector<fs::path> programs{paths_.nginx(), paths_.mysqld()};
  for (const PHPRuntime& rt : php_.all()) programs.push_back(php_.Binary(rt));
  std::vector<std::string> images;
  for (const fs::path& program : programs) {
    std::string image = platform::pathToUtf8(program.filename());
    if (program.empty() || std::find(images.begin(), images.end(), image) != images.end()) continue;
    images.push_back(image);
    platform::killProcessesUnder(image, paths_.base);
  }
}

Status ServiceManager::StartMySQL() { return startMySQL(By::kCaller); }

Status ServiceManager::startMySQL(By by) {
  std::lock_guard lock(mu_);
  if (by == By::kWatchdog && watchdogPaused()) return {};
  if (runningLocked(kMySQLKey)) return {};
  retireLocked(kMySQLKey);
  if (auto held = portTakenBy(kMySQLPort, 0))
    return refuseStartLocked(kMySQLKey, kMySQLTitle, *held);
  fs::path mysqld = paths_.mysqld();
  if (mysqld.empty())
    return refuseStartLocked(kMySQLKey, kMySQLTitle, notFound("mysqld", paths_.mysqlDir / "bin"));
  auto aside = [this](const std::string& line) { print("⚠️  [MYSQL] " + line); };
  if (auto laid = ensureMySQLLayout(paths_, runner_, aside); !laid)
    return noteFailureLocked(kMySQLKey, fail(wrap("failed to start mysql: ", laid.error())));
  platform::Command cmd{mysqld, mysqlServerArgs(paths_, kMySQLPort), paths_.mysqlDir, {}, {}};
  if (platform::isElevated()) cmd.args.push_back("--user=root");
  (void)files::makeDirs(paths_.logsDir);
  platform::StartOptions out{paths_.logsDir / "mysql.log", paths_.logsDir / "mysql.log", true};
  auto pid = supervisor_ ? supervisor_->AttachCmd(cmd, out) : platform::startProcess(cmd, out);
  if (!pid) return noteFailureLocked(kMySQLKey, fail(wrap("failed to start mysql: ", pid.error())));
  recordLocked(kMySQLKey, *pid);
  print("✅ [AUTO-START] Native MySQL Database active on 127.0.0.1:3306");
  return {};
}

Status ServiceManager::StartPHPFastCGI(std::string_view version, int port) {
  return startPHPFastCGI(version, port, By::kCaller);
}

Status ServiceManager::StartPHPPools(const std::vector<std::string>& labels) {
  const std::vector<PHPRuntime> pools = php_.ForLabels(labels);
  std::vector<Status> results(pools.size());
  std::vector<std::thread> starts;
  for (size_t i = 0; i < pools.size(); ++i)
    starts.emplace_back([this, &pools, &results, i] {
      results[i] = StartPHPFastCGI(pools[i].label, pools[i].port);
    });
  for (std::thread& t : starts) t.join();
  for (Status& s : results)
    if (!s) return s;
  return {};
}

Status ServiceManager::startPHPFastCGI(std::string_view version, int port, By by) {
  // The caller's label only selects the entry: key, log, program and line are the entry's.
  const PHPRuntime& rt = php_.For(version);
  const std::string key = rt.serviceKey();
  std::unique_lock lock(mu_);
  if (by == By::kWatchdog && watchdogPaused()) return {};
  // A pool someone asked for serves sites: from now on the watchdog keeps it up too.
  if (by == By::kCaller &&
      std::find(watchedPools_.begin(), watchedPools_.end(), rt.label) == watchedPools_.end())
    watchedPools_.push_back(rt.label);
  if (runningLocked(key)) {
    // Another caller may have started it and still be waiting for its port; callers go on to
    // send the pool requests, so they wait out the rest of that time too.
    Running r = services_.at(key);
    lock.unlock();
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now() - r.started);
    if (since < opts_.readyTimeout) waitServing(r.pid, port, opts_.readyTimeout - since);
    return {};
  }
  retireLocked(key);
  const std::string title = fmt::format("PHP {} FastCGI Pool", rt.label);
  if (auto held = portTakenBy(port, 0)) return refuseStartLocked(key, title, *held);
  fs::path phpCgi = php_.Binary(rt);
  if (phpCgi.empty()) return refuseStartLocked(key, title, notFound("php-cgi", paths_.phpDir));
  (void)ensurePhpLayout(paths_);
  (void)files::makeDirs(paths_.logsDir);
  platform::Command cmd{
      phpCgi,
      {"-b", fmt::format("127.0.0.1:{}", port), "-c", platform::pathToUtf8(php_.Ini(rt))},
      paths_.phpDir,
      {{"PHP_FCGI_CHILDREN", "8"},
       {"PHP_FCGI_MAX_REQUESTS", "1000"},
       {"PHPRC", platform::pathToUtf8(paths_.phpDir)}},
      {}};
  fs::path log = paths_.logsDir / rt.logName();
  auto pid = platform::startProcess(cmd, {log, log, true});
  if (!pid) return noteFailureLocked(key, fail(pid.error()));
  recordLocked(key, *pid);
  print(fmt::format("✅ [AUTO-START] PHP {} FastCGI Pool active on 127.0.0.1:{}", rt.label, port));
  lock.unlock();
  if (waitServing(*pid, port, opts_.readyTimeout) || isProcessAlive(*pid)) return {};
  lock.lock();
  if (auto held = portTakenBy(port, 0)) return refuseStartLocked(key, title, *held);
  return noteFailureLocked(key, fail(fmt::format("php-cgi ended right after starting; see {}",
                                                 platform::pathToUtf8(log))));
}

Status ServiceManager::StartMailpit() {
  std::lock_guard lock(mu_);
  if (runningLocked(kMailpitKey)) return {};
  auto catcher = mailCatcher(paths_);
  if (!catcher)
    return refuseStartLocked(kMailpitKey, kMailpitTitle, notFound("mailpit", paths_.base / "bin"));
  retireLocked(kMailpitKey);
  // It would keep the ports, so that the new catcher ends at once while the old one, whose
  // figures nobody reports, goes on catching.
  if (!catcher->leftoverImage.empty())
    platform::killProcessesUnder(catcher->leftoverImage, paths_.mailDir);
  (void)files::makeDirs(paths_.logsDir);
  auto pid = platform::startProcess(catcher->cmd, {catcher->log, catcher->log, true});
  if (!pid) return noteFailureLocked(kMailpitKey, fail(pid.error()));
  recordLocked(kMailpitKey, *pid);
  mailTitle_ = catcher->title;
  print(catcher->line);
  return {};
}

std::vector<domain::Service> ServiceManager::GetServicesStatus() {
  struct Row {
    std::string id, name, type, key;
    int64_t port;
  };
  std::vector<Row> rows{{"nginx", kNginxTitle, "nginx", kNginxKey, 80}};
  // Every pool that runs or is meant to: the stack's own and each one a caller started.
  const std::vector<PHPRuntime> pools = watchedPools();
  for (const PHPRuntime& rt : pools)
    rows.push_back({rt.statusID(), rt.statusName(), "php", rt.serviceKey(), rt.port});
  rows.push_back({"mysql", kMySQLTitle, "mysql", kMySQLKey, 3306});
  rows.push_back({"mailpit", kMailpitTitle, "mailpit", kMailpitKey, 8025});
  std::vector<domain::Service> out;
  {
    std::lock_guard lock(mu_);
    auto now = std::chrono::system_clock::now();
    for (const Row& r : rows) {
      domain::Service s;
      s.ID = r.id;
      s.Name = r.key == kMailpitKey ? mailTitle_ : r.name;
      s.Type = r.type;
      s.Port = r.port;
      s.Status = "stopped";
      if (auto it = services_.find(r.key);
          it != services_.end() && isProcessAlive(it->second.pid)) {
        s.Status = "running";
        s.PID = it->second.pid;
        s.Uptime =
            std::chrono::duration_cast<std::chrono::seconds>(now - it->second.started).count();
        if (auto usage = platform::processUsage(it->second.pid)) {
          s.MemoryMB = round2(usage->memoryMB);
          s.CPUUsage = round2(usage->cpuPercent);
        }
      }
      if (auto e = lastError_.find(r.key); e != lastError_.end()) s.LastError = e->second;
      out.push_back(std::move(s));
    }
  }
  // A service of ours that is not running may be kept from its port by another program: that
  // program is named as it is now, and its listener is never taken for ours.
  for (domain::Service& s : out)
    if (s.Status != "running")
      if (auto held = portTakenBy(static_cast<int>(s.Port), 0)) s.LastError = *held;
  // The label names the pool; what serves it is asked of its program (once, then kept).
  for (size_t i = 0; i < pools.size(); ++i) out[1 + i].RuntimeVersion = php_.Version(pools[i]);
  return out;
}

void ServiceManager::StopAll() {
  {
    std::lock_guard lock(watchMu_);
    paused_ = true;
  }
  std::lock_guard restart(nginxMu_);
  std::lock_guard lock(mu_);
  if (fs::path nginx = paths_.nginx(); !nginx.empty() && files::exists(paths_.nginxConf)) {
    platform::Command quit{nginx, nginxBaseArgs(), paths_.nginxDir, {}, {}};
    quit.args.insert(quit.args.end(), {"-s", "quit"});
    (void)runner_.Run(quit);
  }
  for (auto& [key, running] : services_) platform::killProcessTree(running.pid);
  std::this_thread::sleep_for(200ms);
}

int ServiceManager::ServicePID(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = services_.find(key);
  return it == services_.end() ? 0 : it->second.pid;
}

}  // namespace tavrik::process
