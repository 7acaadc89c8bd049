#include "process/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/strings.hpp"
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

constexpr const char* kNginxKey = "nginx";
constexpr const char* kMailpitKey = "mailpit";

// "<file> not found in <folder>": what a first start on a fresh installation tells the user to
// put where.
std::string notFound(std::string_view program, const fs::path& dir) {
  return platform::programFileName(program) + " not found in " + platform::pathToUtf8(dir);
}

constexpr const char* kMySQLTitle = "Native MySQL Database";
constexpr const char* kNginxTitle = "Nginx Web Server";
constexpr const char* kMailpitTitle = "Mailpit Local SMTP & Webmail";

double round2(double v) { return std::round(v * 100.0) / 100.0; }

StackPaths stackPaths(const std::string& baseDir, const ServiceOptions& opts) {
  StackPaths p(platform::utf8ToPath(baseDir), opts.searchPath);
  if (opts.mailDevDir) p.mailDevDir = *opts.mailDevDir;
  return p;
}

// The suffix of a vhost set aside because nginx refused it: no longer included, kept for the
// user to inspect.
constexpr std::string_view kSetAsideSuffix = ".invalid";

}  // namespace

std::optional<std::string> parseNginxVersion(std::string_view output) {
  constexpr std::string_view kMark = "nginx/";
  size_t at = output.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + kMark.size(), end = start;
  while (end < output.size() &&
         (std::isdigit(static_cast<unsigned char>(output[end])) || output[end] == '.'))
    ++end;
  if (end == start) return std::nullopt;
  return std::string(output.substr(start, end - start));
}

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
  if (auto laid = ensureMySQLLayout(paths_, runner_); !laid)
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

std::vector<std::string> ServiceManager::nginxBaseArgs() const {
  return {"-p", platform::pathToUtf8(paths_.nginxDir),
          "-c", platform::pathToUtf8(paths_.nginxConf),
          "-e", platform::pathToUtf8(paths_.nginxErrorLog)};
}

Status ServiceManager::StartNginx() {
  std::lock_guard restart(nginxMu_);
  return startNginxLocked();
}

Status ServiceManager::startNginxLocked() {
  fs::path nginx = paths_.nginx();
  if (nginx.empty()) {
    std::lock_guard lock(mu_);
    return refuseStartLocked(kNginxKey, kNginxTitle, notFound("nginx", paths_.nginxDir));
  }
  (void)ensureNginxLayout(paths_);
  // Stopping the old server and the pause run outside mu_: nothing but this restart (and
  // StopAll, which waits for it) changes the nginx entry, and status reports go on meanwhile.
  platform::killProcessesUnder(platform::pathToUtf8(nginx.filename()), paths_.base);
  endOrphanedNginxWorkers(nginx);
  int old = ServicePID(kNginxKey);
  if (isProcessAlive(old)) {
    platform::killProcessTree(old);
    std::this_thread::sleep_for(300ms);
  } else {
    platform::killProcessTree(old);  // workers an ended master may have left
  }
  for (int port : {80, 443}) {
    if (auto held = portTakenBy(port, 0)) {
      std::lock_guard lock(mu_);
      return refuseStartLocked(kNginxKey, kNginxTitle, *held);
    }
  }
  auto pid = spawnNginx(nginx);
  if (!pid) return fail(pid.error());
  if (waitServing(*pid, 80, opts_.readyTimeout) || isProcessAlive(*pid)) return {};
  // nginx ended at once: another program may have taken a port meanwhile; or, when a vhost is
  // what it refused, that vhost is set aside, so that the others still come up.
  if (auto st = nginxEnded(); !st) return st;
  if (testNginxConfig(nginx, paths_.nginxConf) || setAsideFailingVHosts(nginx) == 0)
    return nginxEnded(true);
  pid = spawnNginx(nginx);
  if (!pid) return fail(pid.error());
  if (waitServing(*pid, 80, opts_.readyTimeout) || isProcessAlive(*pid)) return {};
  return nginxEnded(true);
}

Status ServiceManager::nginxEnded(bool surely) {
  std::lock_guard lock(mu_);
  for (int port : {80, 443})
    if (auto held = portTakenBy(port, 0)) return refuseStartLocked(kNginxKey, kNginxTitle, *held);
  if (!surely) return {};
  return noteFailureLocked(kNginxKey, fail("nginx ended right after starting; see " +
                                           platform::pathToUtf8(paths_.nginxErrorLog)));
}

// A master killed from outside leaves its workers running, holding the ports with the old sites.
// They are still in the master's process group, whose id is the pid nginx wrote into its pid
// file: an nginx on our ports in that group, its master gone, is one of ours.
void ServiceManager::endOrphanedNginxWorkers(const fs::path& nginx) {
  auto text = files::readFile(paths_.nginxDir / "logs" / "nginx.pid");
  if (!text) return;
  const int master = std::atoi(strings::trim(*text).c_str());
  if (master <= 0 || isProcessAlive(master)) return;
  const std::string image = platform::pathToUtf8(nginx.filename());
  for (int port : {80, 443})
    for (int pid : listeners(port).pids)
      if (platform::processGroup(pid) == master && platform::processImageName(pid) == image)
        (void)platform::killProcess(pid);
}

Result<int> ServiceManager::spawnNginx(const fs::path& nginx) {
  platform::Command cmd{nginx, nginxBaseArgs(), paths_.nginxDir, {}, {}};
  // In the foreground, so that the recorded process is the master itself.
  cmd.args.insert(cmd.args.end(), {"-g", "daemon off;"});
  platform::StartOptions out{paths_.logsDir / "nginx.log", paths_.logsDir / "nginx.log", true};
  auto pid = platform::startProcess(cmd, out);
  std::lock_guard lock(mu_);
  if (!pid) {
    Error err = wrap("failed to start nginx: ", pid.error());
    lastError_[kNginxKey] = err.message;
    return fail(std::move(err));
  }
  recordLocked(kNginxKey, *pid);
  print("✅ [AUTO-START] Nginx Web Server started on port 80/443.");
  return *pid;
}

Status ServiceManager::testNginxConfig(const fs::path& nginx, const fs::path& conf) {
  platform::Command test{nginx, nginxBaseArgs(), paths_.nginxDir, {}, {}};
  test.args[3] = platform::pathToUtf8(conf);  // after "-p", dir, "-c"
  test.args.push_back("-t");
  return runToCompletion(test);
}

int ServiceManager::setAsideFailingVHosts(const fs::path& nginx) {
  std::vector<fs::path> vhosts;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(paths_.vhostsDir, ec))
    if (e.path().extension() == ".conf") vhosts.push_back(e.path());
  std::sort(vhosts.begin(), vhosts.end());
  // Each vhost is tested alone, inside the stack's own main configuration.
  const fs::path check = paths_.nginxConf.parent_path() / "vhost-check.conf.tmp";
  int setAside = 0;
  for (const fs::path& vhost : vhosts) {
    auto conf =
        nginxMainConfig(paths_, platform::isElevated() ? "root" : "", platform::pathToUtf8(vhost));
    if (!conf || !files::writeFile(check, *conf)) break;
    if (testNginxConfig(nginx, check)) continue;
    if (setAsideVHost(vhost)) ++setAside;
  }
  fs::remove(check, ec);
  return setAside;
}

Status ServiceManager::setAsideVHost(const fs::path& vhost) {
  fs::path aside = vhost;
  aside += kSetAsideSuffix;
  std::error_code ec;
  fs::rename(vhost, aside, ec);
  if (ec)
    return fail(fmt::format("rename {}: {}", platform::pathToUtf8(vhost), files::errorText(ec)));
  print(fmt::format("⚠️  [NGINX] {} fails nginx's configuration test; set aside as {}",
                    platform::pathToUtf8(vhost.filename()),
                    platform::pathToUtf8(aside.filename())));
  return {};
}

Status ServiceManager::ReloadNginx() {
  bool refused = false;
  return reloadNginx(refused);
}

Status ServiceManager::reloadNginx(bool& refused) {
  fs::path nginx = paths_.nginx();
  if (nginx.empty()) return StartNginx();
  (void)ensureNginxLayout(paths_);
  std::lock_guard restart(nginxMu_);
  // The running master tests the new configuration itself and keeps the old one when it fails,
  // so the separate test runs only when it refused or no master runs: it gives the error, and
  // a configuration that fails it is never started.
  if (gracefulReloadLocked() == Reload::kServing) return {};
  if (auto ok = testNginxConfig(nginx, paths_.nginxConf); !ok) {
    refused = true;
    return fail(wrap("nginx configuration test failed: ", ok.error()));
  }
  return startNginxLocked();
}

Status ServiceManager::ApplyVHost(const fs::path& vhost) {
  bool refused = false;
  Status s = reloadNginx(refused);
  if (refused) (void)setAsideVHost(vhost);
  return s;
}

// nginx rereads its configuration on a signal: the master tests it, starts workers with it and,
// a tenth of a second later, tells the old workers to stop accepting and to end once their
// requests in flight are done, so nothing in flight is cut. That pause is most of a reload, so
// the old workers are told here as soon as a new one serves. The new configuration answers once
// every old worker is gone or shutting down (each process says which in its title). A refused
// configuration leaves an "[emerg]" line in the error log and no new worker.
ServiceManager::Reload ServiceManager::gracefulReloadLocked() {
  int master = ServicePID(kNginxKey);
  if (!isProcessAlive(master)) return Reload::kNoMaster;
  auto deadline = std::chrono::steady_clock::now() + opts_.readyTimeout;
  auto serving = [](int pid) {
    std::string title = platform::processCommandLine(pid);
    return title.find("worker process") != std::string::npos &&
           title.find("shutting down") == std::string::npos;
  };
  // The master takes the signal only once it has started every worker, and a worker forked a
  // moment before belongs to the configuration being replaced as much as one that serves. So
  // the signal waits until every worker the running configuration asks for serves (one, when
  // nginx chooses their number itself); every child the master has then is an old one.
  const size_t workers = static_cast<size_t>(
      nginxWorkerCount(files::readFile(paths_.nginxConf).value_or("")).value_or(1));
  std::vector<int> before;
  for (;;) {
    before = platform::childProcesses(master);
    if (static_cast<size_t>(std::count_if(before.begin(), before.end(), serving)) >= workers) break;
    if (!isProcessAlive(master) || std::chrono::steady_clock::now() >= deadline)
      return Reload::kNoMaster;
    std::this_thread::sleep_for(1ms);
  }
  auto known = [&](int pid) {
    return std::find(before.begin(), before.end(), pid) != before.end();
  };
  std::error_code ec;
  const auto logSize = fs::file_size(paths_.nginxErrorLog, ec);
  const uintmax_t logged = ec ? 0 : logSize;
  if (!platform::signalReload(master)) return Reload::kNoMaster;
  bool retiring = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!isProcessAlive(master)) return Reload::kNoMaster;
    std::vector<int> now = platform::childProcesses(master);
    if (!retiring &&
        std::any_of(now.begin(), now.end(), [&](int c) { return !known(c) && serving(c); })) {
      for (int old : before) (void)platform::signalGracefulStop(old);
      retiring = true;
    }
    if (retiring &&
        std::none_of(now.begin(), now.end(), [&](int c) { return known(c) && serving(c); }))
      return Reload::kServing;
    if (!retiring && refusedSince(logged)) return Reload::kRefused;
    std::this_thread::sleep_for(1ms);
  }
  return Reload::kNoMaster;
}

bool ServiceManager::refusedSince(uintmax_t offset) const {
  std::error_code ec;
  auto size = fs::file_size(paths_.nginxErrorLog, ec);
  if (ec || size <= offset) return false;
  std::ifstream log(paths_.nginxErrorLog, std::ios::binary);
  log.seekg(static_cast<std::streamoff>(offset));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return text.find("[emerg]") != std::string::npos;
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
      s.Name = r.name;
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

Result<std::string> ServiceManager::NginxVersion() {
  std::lock_guard lock(versionMu_);
  if (nginxVersion_) return *nginxVersion_;
  fs::path nginx = paths_.nginx();
  if (nginx.empty()) return fail(notFound("nginx", paths_.nginxDir));
  auto out = runner_.Run(platform::Command{nginx, {"-v"}, {}, {}, {}});
  if (!out) return fail(wrap("nginx version: ", out.error()));
  auto version = parseNginxVersion(out->combined());
  if (!version) return fail("nginx version: unexpected output " + strings::trim(out->combined()));
  nginxVersion_ = *version;
  return *version;
}

}  // namespace tavrik::process
