#pragma once
// The service manager starts, watches, reports and stops the background programs of the local
// stack, all run from one base directory: the MySQL server (inside the job supervisor when there
// is one), nginx, the PHP FastCGI pools and the optional Mailpit. A watchdog thread starts the
// MySQL server, the default PHP pool and every pool a caller started again within about two
// seconds after they end.
//
// Thread safety: every public operation may be called from any thread. mu_ guards the service
// table; it is held while a start decides and records its process, for the status report and for
// StopAll, but never while a start waits (nginx's stop and pause, a server's port), so a status
// report never waits behind a site creation. nginxMu_ serialises the restarts of nginx and
// StopAll. The MySQL administration operations run outside both. Lock order: nginxMu_, then mu_,
// then the supervisor's lock, then watchMu_.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "domain/records.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "platform/reload.hpp"
#include "process/layout.hpp"
#include "process/mail_catcher.hpp"
#include "process/php_runtimes.hpp"
#include "process/supervisor.hpp"

namespace tavrik::process {

struct ServiceOptions {
  // Runs the programs that run to completion (mysql client, nginx -t / -s, the install tool);
  // nullptr means the real ones. Must outlive the manager.
  platform::Runner* runner = nullptr;
  // Also look for the programs on the search path when they are not under the base directory.
  bool searchPath = true;
  // The MySQL root password; unset: TAVRIK_MYSQL_ROOT_PASSWORD, else "kwpz".
  std::optional<std::string> mysqlRootPassword;
  bool watchdog = true;
  std::chrono::milliseconds watchdogInterval{2000};
  // Called on the watchdog thread at each tick that is about to start the watched services, so
  // that tests can hold a tick there.
  std::function<void()> onWatchdogTick;
  // How long a start waits for nginx or a pool to accept connections before it returns.
  std::chrono::milliseconds readyTimeout{5000};
  // Receives each progress line (without its line feed); unset: standard output, flushed.
  std::function<void(std::string_view)> print;
  // Where the npm mail catcher is installed; unset: the platform's fixed place when
  // `searchPath`, else none.
  std::optional<std::filesystem::path> mailDevDir;
  // Which processes listen on a loopback port; unset: the system's answer.
  std::function<platform::PortListeners(int port)> portListeners;
  // How nginx is reloaded; unset: the platform's way.
  std::optional<platform::ReloadWay> nginxReload;
};

class ServiceManager {
 public:
  ServiceManager(std::string baseDir, std::shared_ptr<JobSupervisor> supervisor,
                 ServiceOptions opts = {});
  ~ServiceManager();  // stops the watchdog; leaves the services running
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // Lays out missing stack files, ends what a killed predecessor left under this base directory
  // (first call only), starts MySQL, then, side by side, sets its credentials and starts the
  // stack's pools (the runtime table's default, "8.3" on 9083), nginx and the mail catcher.
  // Ignores every failure (each is kept as the service's last error). Resumes the watchdog after
  // StopAll.
  void StartAll();

  // Each does nothing while its recorded process is alive (nginx excepted: always restarted).
  Status StartMySQL();  // "mysqld not found in <dir>", "failed to start mysql: ..."
  // "nginx not found in <dir>", "failed to start nginx: ...", "port <n> is held by another
  // program: <name> (pid <pid>)", "nginx ended right after starting; see <error log>".
  Status StartNginx();
  // nginx's own graceful reload: the running master tests the configuration and starts workers
  // with it while the old ones finish the requests in flight; the master stays the same. Where
  // the platform reloads by signal, returns once only workers of the new configuration take
  // connections; where it reloads by nginx's control command (after a configuration test of
  // its own), once nginx answers again. Only when no master runs, or it does not take the new
  // configuration in time, nginx is started afresh after a configuration test.
  // "nginx configuration test failed: ..." keeps the running nginx as it is.
  Status ReloadNginx();
  // Puts the vhost file `vhost`, just written, into service. When nginx refuses it (tested alone
  // inside the stack's main configuration, so the test reads no other site), that vhost is set
  // aside (renamed "<file>.invalid", no longer included, kept for inspection), the running nginx
  // keeps its configuration, and the error is the test's: "nginx configuration test failed:
  // ...". When nginx refuses the configuration but not `vhost`, the other vhosts nginx refuses
  // are set aside, each with a line, and `vhost` is served; only when nginx still refuses it
  // beside the others is `vhost` set aside after all. Otherwise nginx is reloaded as by
  // ReloadNginx, whose failures (nginx missing, another program on its ports, nginx ending at
  // once) are errors too: the vhost is then not served.
  // Reloading by control command, the new configuration counts as taken once the vhost's name
  // (its file name without ".conf") is answered by a site rather than by the main
  // configuration's server for unclaimed names.
  Status ApplyVHost(const std::filesystem::path& vhost);
  // Takes the vhost file `vhost`, just removed, out of service: nginx is reloaded as by
  // ReloadNginx; reloading by control command, the reload counts as taken once the vhost's name
  // is no longer answered by a site.
  Status WithdrawVHost(const std::filesystem::path& vhost);
  // Starts the pool of the runtime table's entry for `version` and puts it under the watchdog's
  // care (the default pool's entry for a label
  // outside the table: its key, log and program) on `port`. "php-cgi not found in <dir>",
  // "port <port> is held by another program: <name> (pid <pid>)", "php-cgi ended right after
  // starting; see <log>".
  Status StartPHPFastCGI(std::string_view version, int port);
  // Starts, side by side, the pool of every entry that serves one of `labels`, each once and on
  // its own port. Tries every pool; returns the first failure in table order. Like
  // StartPHPFastCGI, puts each pool under the watchdog's care.
  Status StartPHPPools(const std::vector<std::string>& labels);
  // The mail catcher (SMTP 127.0.0.1:1025, web view and HTTP API 127.0.0.1:8025): Mailpit when
  // it is installed, else the npm catcher. Success without starting when neither is.
  Status StartMailpit();

  // nginx, the PHP pools (the stack's and every one a caller started, in table order),
  // MySQL and Mailpit, in that order, as they really are. A pool's row names the version its
  // program reports.
  std::vector<domain::Service> GetServicesStatus();

  // Pauses the watchdog, asks nginx to quit, ends every recorded process with its workers and
  // pauses 200 ms. A watchdog tick under way starts nothing afterwards; an nginx restart under
  // way finishes first.
  void StopAll();

  // MySQL administration (root on 127.0.0.1:3306). The password reaches the client through an
  // option file only we can read, never its command line or environment. Nothing is sent to a
  // server on that port that is not the one this manager started: "port 3306 is held by another
  // program: <name> (pid <pid>); ...".
  Status EnsureMySQLCredentials();
  Status CreateDatabase(std::string_view name);  // "mysql client not found"; five attempts
  Status DropDatabase(std::string_view name);
  // Runs `sql` through the client and returns what it printed, tab-separated rows without
  // column names. Errors: "mysql client not found", "exit status <n>: <client's message>".
  Result<std::string> QueryMySQL(const std::string& sql);
  // Writes a consistent dump of database `name` (one transaction; routines and triggers
  // included; no CREATE DATABASE or USE, so it loads into any database) into `file` through the
  // dump program's own output file, never through our memory. Errors: "mysql dump program not
  // found", "exit status <n>: <message>".
  Status DumpDatabase(std::string_view name, const std::filesystem::path& file);
  // Runs the statements of the dump `file` in database `name`, read by the client itself (its
  // name given with forward slashes).
  Status LoadDatabase(std::string_view name, const std::filesystem::path& file);
  // The first line of the dump program's and the client's "--version", joined by "; ".
  std::string MySQLToolVersions();

  // The version of the nginx this manager runs ("1.22.1"), found once and cached.
  Result<std::string> NginxVersion();

  // The process id recorded for a service key ("mysql", "nginx", "mailpit", "php_8.3"), 0 when
  // none was started. For tests and diagnostics.
  int ServicePID(const std::string& key);

  const StackPaths& paths() const { return paths_; }
  const PHPRuntimes& phpRuntimes() const { return php_; }
  // The MySQL root password every site is configured with.
  const std::string& MySQLRootPassword() const { return mysqlPassword_; }

 private:
  struct Running {
    int pid = 0;
    std::chrono::system_clock::time_point started;
  };
  // Who asks for a start: the watchdog's starts are void once StopAll has paused it.
  enum class By { kCaller, kWatchdog };

  Status startMySQL(By by);
  void endLeftovers();
  Status startNginxLocked();  // nginxMu_ held
  // How a graceful reload ended: the new configuration serves; the master refused it and
  // serves the old one; or there is no master to reload (none, or it did not answer in time).
  enum class Reload { kServing, kRefused, kNoMaster };
  Reload gracefulReloadLocked();  // nginxMu_ held
  // What a reload is to bring about, as nginx's answers show it: `name` served by a site
  // (`served`), or by none.
  struct NameChange {
    std::string name;
    bool served = true;
  };
  // The reload by nginx's control command, confirmed by `change` when given. nginxMu_ held.
  Reload commandReloadLocked(const std::filesystem::path& nginx,
                             const std::optional<NameChange>& change);
  // One reload the platform's way: by signal, or by control command confirmed by `change`.
  // nginxMu_ held.
  Reload reloadOnceLocked(const std::filesystem::path& nginx,
                          const std::optional<NameChange>& change);
  // Whether nginx's error log reports, past `offset`, a configuration it refused.
  bool refusedSince(uintmax_t offset) const;
  // ReloadNginx; `refused` is set when the configuration test failed.
  Status reloadNginx(bool& refused, const std::optional<NameChange>& change = std::nullopt);
  Result<int> spawnNginx(const std::filesystem::path& nginx);
  // Ends the workers of an nginx master of ours that ended without them.
  void endOrphanedNginxWorkers(const std::filesystem::path& nginx);
  // Why nginx, just started, ended at once: another program holding 80 or 443, or (when `surely`,
  // nothing else being known) "nginx ended right after starting; see <error log>". Kept as its
  // last error.
  Status nginxEnded(bool surely = false);
  Status testNginxConfig(const std::filesystem::path& nginx, const std::filesystem::path& conf);
  // Tests each vhost alone and sets aside those nginx refuses; returns how many.
  int setAsideFailingVHosts(const std::filesystem::path& nginx);
  // Tests `vhost` inside the stack's main configuration with no other site: the test's verdict
  // (its error when nginx refuses it); an error when the test could not be written.
  Result<Status> testVHostAlone(const std::filesystem::path& nginx,
                                const std::filesystem::path& vhost);
  // After nginx refused the configuration with `vhost` newly applied: sets aside what it refuses
  // and serves the rest (see ApplyVHost). nginxMu_ held.
  Status vhostRefusedLocked(const std::filesystem::path& nginx, const std::filesystem::path& vhost,
                            const std::optional<NameChange>& change);
  // Tests the whole configuration: when it fails, sets `vhost` aside and gives the test's error;
  // else starts nginx afresh. nginxMu_ held.
  Status startUnlessRefusedLocked(const std::filesystem::path& nginx,
                                  const std::filesystem::path& vhost);
  Status setAsideVHost(const std::filesystem::path& vhost);
  Status startPHPFastCGI(std::string_view version, int port, By by);
  bool watchdogPaused();
  // The pools the watchdog keeps up: the stack's own and every one a caller started.
  std::vector<PHPRuntime> watchedPools();
  bool runningLocked(const std::string& key) const;
  void retireLocked(const std::string& key);
  void recordLocked(const std::string& key, int pid);
  Status noteFailureLocked(const std::string& key, Status s);
  void print(std::string_view line);
  std::vector<std::string> nginxBaseArgs() const;
  Status runToCompletion(const platform::Command& cmd);
  // Runs the client as root with `password`; `sql`, when given, goes to its standard input.
  Status mysqlRun(const std::vector<std::string>& extra, const std::string& password,
                  const std::string& sql = "");
  // The same for `program` (the client or the dump program), returning its standard output.
  Result<std::string> mysqlOutput(const std::filesystem::path& program,
                                  const std::vector<std::string>& extra,
                                  const std::string& password, const std::string& sql = "");
  bool checkMySQLPassword(const std::string& password);
  void watchdogLoop();
  platform::PortListeners listeners(int port) const;
  // A started server is only of use once it accepts connections: callers go on to send it
  // requests (a site creation opens the site right after its reload). Waits a bounded time for
  // the process `pid` itself to listen on `port`, and gives up early when it has ended; a program
  // that already held the port does not count.
  bool waitServing(int pid, int port, std::chrono::milliseconds timeout) const;
  // "port <port> is held by another program: <name> (pid <pid>)" when a program other than the
  // process `ours` listens on the port for 127.0.0.1 ("... by another program" when the system
  // does not say which, after waiting up to a second for such a socket to go, as one of ending
  // processes does); nothing when none does or `ours` is one of them.
  std::optional<std::string> portTakenBy(int port, int ours) const;
  // Keeps `why` as the service's last error and prints "❌ [AUTO-START] <title> not started:
  // <why>" when it is news, so that a watchdog meeting the same obstacle every tick says it once.
  Status refuseStartLocked(const std::string& key, std::string_view title, const std::string& why);

  const std::string baseDir_;
  const StackPaths paths_;
  const std::shared_ptr<JobSupervisor> supervisor_;
  ServiceOptions opts_;
  platform::Runner& runner_;
  const std::string mysqlPassword_;
  const PHPRuntimes php_;

  std::mutex nginxMu_;  // held for a whole nginx restart and for StopAll
  std::mutex mu_;
  std::map<std::string, Running> services_;       // guarded by mu_
  std::map<std::string, std::string> lastError_;  // guarded by mu_
  bool leftoversEnded_ = false;                   // guarded by mu_
  std::string mailTitle_ = kMailpitTitle;         // the catcher last started; guarded by mu_
  std::vector<std::string> watchedPools_;         // labels of pools started by callers; mu_

  std::mutex versionMu_;
  std::optional<std::string> nginxVersion_;  // guarded by versionMu_

  std::mutex watchMu_;
  std::condition_variable watchCv_;
  bool stopping_ = false;  // guarded by watchMu_
  bool paused_ = false;    // guarded by watchMu_
  std::thread watchdog_;
};

// Builds the manager; its watchdog is already running.
std::unique_ptr<ServiceManager> NewServiceManager(std::string baseDir,
                                                  std::shared_ptr<JobSupervisor> supervisor,
                                                  ServiceOptions opts = {});

// `name` as a MySQL identifier: in backticks, every backtick inside doubled.
std::string quoteIdentifier(std::string_view name);
// Whether the server takes `name` as a database name: not empty, at most 64 characters, no NUL,
// not ending in a space. Errors: "invalid database name \"<name>\": <why>".
Status CheckDatabaseName(std::string_view name);
// `text` as the body of a MySQL string literal: single quotes and backslashes doubled.
std::string escapeStringLiteral(std::string_view text);
// The client's option file that gives it `password`: a [client] group whose password value is
// quoted, with backslashes, quotes and control characters written as the file's escapes.
std::string clientOptionFile(std::string_view password);
// The version in nginx's "-v" output ("nginx version: nginx/1.22.1" gives "1.22.1").
std::optional<std::string> parseNginxVersion(std::string_view output);

}  // namespace tavrik::process
