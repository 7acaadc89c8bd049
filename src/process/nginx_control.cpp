// nginx under the service manager: starting it, testing its configuration, setting aside a
// vhost it refuses, reloading gracefully (by signal, waiting for the new workers before the old
// ones go; or by nginx's control command, confirmed by its answers), and asking its version.
#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "core/strings.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "platform/reload.hpp"
#include "platform/socket.hpp"
#include "process/service_internals.hpp"
#include "process/services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tavrik::process {

namespace {

// The suffix of a vhost set aside because nginx refused it: no longer included, kept for the
// user to inspect.
constexpr std::string_view kSetAsideSuffix = ".invalid";

// Asks nginx on 127.0.0.1:80 for the head of `host`'s front page: true when a site answers,
// false when the main configuration's server for unclaimed names does (its header says so),
// nothing when no answer comes.
std::optional<bool> siteAnswers(const std::string& host) {
  const int sock = platform::connectTo("127.0.0.1", 80);
  if (sock < 0) return std::nullopt;
  const std::string request = "HEAD / HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    long n = platform::sendSome(sock, request.data() + sent, request.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string head;
  char buf[4096];
  while (sent == request.size() && head.find("\r\n\r\n") == std::string::npos &&
         head.size() < 65536 && platform::waitReadable(sock, 1000) == 1) {
    long n = platform::receiveSome(sock, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  platform::closeConnection(sock);
  const size_t end = head.find("\r\n\r\n");
  if (!head.starts_with("HTTP/") || end == std::string::npos) return std::nullopt;
  const std::string fields = strings::toLower(std::string_view(head).substr(0, end + 2));
  return fields.find("\r\n" + strings::toLower(kUnclaimedHeader) + ":") == std::string::npos;
}

// The site name a vhost file serves ("shop.test.conf" serves "shop.test"); nothing when the
// file name is not a host name.
std::optional<std::string> vhostName(const fs::path& vhost) {
  if (vhost.extension() != ".conf") return std::nullopt;
  std::string name = platform::pathToUtf8(vhost.stem());
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return std::nullopt;
  return name;
}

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
  int setAside = 0;
  for (const fs::path& vhost : vhosts) {
    auto tested = testVHostAlone(nginx, vhost);
    if (!tested) break;
    if (!*tested && setAsideVHost(vhost)) ++setAside;
  }
  return setAside;
}

Result<Status> ServiceManager::testVHostAlone(const fs::path& nginx, const fs::path& vhost) {
  const fs::path check = paths_.nginxConf.parent_path() / "vhost-check.conf.tmp";
  auto conf =
      nginxMainConfig(paths_, platform::isElevated() ? "root" : "", platform::pathToUtf8(vhost));
  if (!conf) return fail(conf.error());
  if (auto written = files::writeFile(check, *conf); !written) return fail(written.error());
  Status tested = testNginxConfig(nginx, check);
  std::error_code ec;
  fs::remove(check, ec);
  return tested;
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

Status ServiceManager::reloadNginx(bool& refused, const std::optional<NameChange>& change) {
  fs::path nginx = paths_.nginx();
  if (nginx.empty()) return StartNginx();
  (void)ensureNginxLayout(paths_);
  std::lock_guard restart(nginxMu_);
  // The running master tests the new configuration itself and keeps the old one when it fails,
  // so the separate test runs only when it refused or no master runs: it gives the error, and
  // a configuration that fails it is never started.
  if (reloadOnceLocked(nginx, change) == Reload::kServing) return {};
  if (auto ok = testNginxConfig(nginx, paths_.nginxConf); !ok) {
    refused = true;
    return fail(wrap("nginx configuration test failed: ", ok.error()));
  }
  return startNginxLocked();
}

Status ServiceManager::ApplyVHost(const fs::path& vhost) {
  fs::path nginx = paths_.nginx();
  if (nginx.empty()) return StartNginx();
  (void)ensureNginxLayout(paths_);
  std::lock_guard restart(nginxMu_);
  std::optional<NameChange> change;
  if (auto name = vhostName(vhost)) change = NameChange{*name, true};
  switch (reloadOnceLocked(nginx, change)) {
    case Reload::kServing:
      return {};
    case Reload::kRefused:
      return vhostRefusedLocked(nginx, vhost, change);
    case Reload::kNoMaster:
      break;
  }
  return startUnlessRefusedLocked(nginx, vhost);
}

// The new vhost is tested alone, which costs the same with any number of sites; the whole
// configuration is tested only when nginx refuses it beside the others.
Status ServiceManager::vhostRefusedLocked(const fs::path& nginx, const fs::path& vhost,
                                          const std::optional<NameChange>& change) {
  auto alone = testVHostAlone(nginx, vhost);
  if (alone && !*alone) {
    (void)setAsideVHost(vhost);
    return fail(wrap("nginx configuration test failed: ", alone->error()));
  }
  // Another vhost is refused: one written by hand, or broken since the last reload.
  if (alone && setAsideFailingVHosts(nginx) > 0 &&
      reloadOnceLocked(nginx, change) == Reload::kServing)
    return {};
  return startUnlessRefusedLocked(nginx, vhost);
}

Status ServiceManager::startUnlessRefusedLocked(const fs::path& nginx, const fs::path& vhost) {
  // A configuration that fails the test is never started.
  if (auto whole = testNginxConfig(nginx, paths_.nginxConf); !whole) {
    (void)setAsideVHost(vhost);
    return fail(wrap("nginx configuration test failed: ", whole.error()));
  }
  return startNginxLocked();
}

ServiceManager::Reload ServiceManager::reloadOnceLocked(const fs::path& nginx,
                                                        const std::optional<NameChange>& change) {
  const auto way = opts_.nginxReload.value_or(platform::serverReloadWay());
  return way == platform::ReloadWay::kSignal ? gracefulReloadLocked()
                                             : commandReloadLocked(nginx, change);
}

Status ServiceManager::WithdrawVHost(const fs::path& vhost) {
  bool refused = false;
  std::optional<NameChange> change;
  if (auto name = vhostName(vhost)) change = NameChange{*name, false};
  return reloadNginx(refused, change);
}

// nginx's control command tells the running master to reload (by the signal, or on Windows by an
// event named after the master) and ends at once; the master then reads the configuration and,
// when it takes it, starts new workers, and a tenth of a second later tells the old ones to stop
// accepting and to end once their requests are done. Where no process title tells the workers
// apart, nginx's answers show the change: the new site answers by its name, a withdrawn one no
// longer does. An old worker may still take a connection during that tenth of a second, so an
// answer counts once every old worker has ended, or once the answers have held for longer than
// the handover. Without a name to ask for, a new worker (where workers can be seen at all) and
// an answer show that the master took the configuration.
ServiceManager::Reload ServiceManager::commandReloadLocked(
    const fs::path& nginx, const std::optional<NameChange>& change) {
  constexpr auto kHandover = 300ms;
  const int master = ServicePID(kNginxKey);
  if (!isProcessAlive(master)) return Reload::kNoMaster;
  if (!testNginxConfig(nginx, paths_.nginxConf)) return Reload::kRefused;
  const std::vector<int> before = platform::childProcesses(master);
  platform::Command reload{nginx, nginxBaseArgs(), paths_.nginxDir, {}, {}};
  reload.args.insert(reload.args.end(), {"-s", "reload"});
  if (!runToCompletion(reload)) return Reload::kNoMaster;
  auto old = [&](int pid) { return std::find(before.begin(), before.end(), pid) != before.end(); };
  const auto deadline = std::chrono::steady_clock::now() + opts_.readyTimeout;
  // When the answers began to show the change; none while they do not.
  std::chrono::steady_clock::time_point shownSince{};
  bool showing = false;
  for (;;) {
    if (!isProcessAlive(master)) return Reload::kNoMaster;
    const auto now = std::chrono::steady_clock::now();
    const std::vector<int> workers = platform::childProcesses(master);
    bool shown = change ? siteAnswers(change->name) == change->served
                        : siteAnswers("localhost").has_value() &&
                              (before.empty() || !std::all_of(workers.begin(), workers.end(), old));
    if (!shown) {
      showing = false;
    } else {
      if (!showing) shownSince = now;
      showing = true;
      if (std::none_of(workers.begin(), workers.end(), old) || now - shownSince >= kHandover)
        return Reload::kServing;
    }
    if (now >= deadline) return Reload::kNoMaster;
    std::this_thread::sleep_for(5ms);
  }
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
