#pragma once
// ServerEngine: the one object through which the HTTP front reaches everything else. Built once
// at start for a base directory; lays the directory out, opens the store, creates every manager
// and starts the stack. Its members are made during construction and never replaced, so it has
// no lock of its own: the store, each manager, the creation claims and the task owner protect
// themselves. Any thread may call it. Work that outlives a request (Composer runs) is a task of
// its owner, finished or abandoned at Shutdown.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ai/detector.hpp"
#include "ai/error_assistant.hpp"
#include "ai/wavespeed.hpp"
#include "app/claims.hpp"
#include "app/create.hpp"
#include "app/database_login.hpp"
#include "app/environment.hpp"
#include "app/pipeline.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "domain/frameworks.hpp"
#include "domain/records.hpp"
#include "hosts/manager.hpp"
#include "installers/frameworks.hpp"
#include "installers/laravel.hpp"
#include "installers/wordpress.hpp"
#include "nginx/generator.hpp"
#include "process/services.hpp"
#include "process/supervisor.hpp"
#include "ssl/manager.hpp"
#include "storage/store.hpp"

namespace tavrik::app {

// Seams for tests; the defaults are what tavrikd uses.
struct EngineOptions {
  std::filesystem::path hostsFile;  // empty: the system's hosts file
  // false: build every member but start nothing (no stack, no watchdog, no Adminer site).
  bool startServices = true;
  // The programs, clock and stack effects the engine uses; unset members are the real ones.
  Environment env;
};

class ServerEngine {
 public:
  ~ServerEngine();
  ServerEngine(const ServerEngine&) = delete;
  ServerEngine& operator=(const ServerEngine&) = delete;

  // A copy of the first site whose ID or name equals `id` (never its domain);
  // "site '<id>' not found" otherwise.
  Result<domain::Site> GetSite(const std::string& id) const;

  // Creates a site end to end and stores it: its folder, the framework's installer, then the
  // publication (see pipeline.hpp). Errors: the input check and the publication's (the pool,
  // the vhost, nginx serving it, the store); every other step's failure is passed over with a
  // console line. A failed creation of a new site leaves nothing: what the publication made is
  // withdrawn and a folder the creation made is removed. The progress callback, when given, is
  // called on this thread.
  Result<domain::Site> CreateSite(const CreateSiteRequest& req, ProgressFunc progress = nullptr);

  // Whether a site named `name` can be made on `domain` (already lower-cased) in `dir` without a
  // later step refusing it: checkSiteInput, the database name, the hosts entry, the certificate
  // and the virtual host. Only a site of exactly that name on that domain may be created again;
  // otherwise the name may not be used by another site ("site name \"<name>\" is already used by
  // <domain>"; names compared ignoring case, since folders and databases are on Windows), nor the
  // domain ("domain <domain> is already used by site \"<name>\""). The folder may not be, hold or
  // lie inside another site's folder ("site folder \"<dir>\" overlaps the folder of site
  // \"<name>\" (<path>)"), nor be or hold the base directory or its "sites", nor be, hold or lie
  // inside one of the server's own folders there ("site folder \"<dir>\" overlaps the server's
  // own folder <folder>"). Nothing is created.
  Status CheckNewSite(const std::string& name, const std::string& domain,
                      const std::string& dir) const;

  // What every creation and import does first: claims the name for as long as the returned claim
  // lives ("site name \"<name>\" is already being created" while another creation of it runs),
  // then makes CheckNewSite's checks. Nothing is created.
  Result<CreationClaims::Claim> ClaimNewSite(const std::string& name, const std::string& domain,
                                             const std::string& dir);

  // Removes the site found by ID, name or domain ("site not found" otherwise) with its vhost,
  // hosts entry, certificate, database and record; its files only when they lie strictly inside
  // the sites directory and no other record's folder is, holds or lies inside them.
  Status DeleteSite(const std::string& id);

  // Tells background tasks to stop and waits a moment for them (those still running are named on
  // the console and abandoned), stops every service, then closes the job that ties MySQL to this
  // process. Callers exit the process right after.
  void Shutdown();

  // What the installers get for a new site: the site's name as its database's, root with the
  // MySQL root password on 127.0.0.1:3306, and "https://<domain>" as its address.
  installers::InstallConfig SiteInstallConfig(const std::string& name,
                                              const std::string& domain) const;

  // Publishes a site whose files are in place (see pipeline.hpp) through the engine's backend.
  // When it fails for a site that has no record yet, what its steps made is withdrawn (its
  // files are the caller's).
  Result<domain::Site> Publish(const Publication& pub, const ProgressFunc& progress = nullptr);

  // Moves the site found by ID or name to the PHP label `label` (one of the runtime table's:
  // "unknown PHP version \"<label>\"; choose one of 7.4, 8.0, ..." otherwise): starts that
  // label's pool, rewrites the site's vhost for its port, puts it into service and stores the
  // record. When nginx does not take the new vhost or the record cannot be stored, the old vhost
  // is written back and served, and the record is left as it was. A site already on `label` is
  // returned unchanged.
  Result<domain::Site> ChangeSitePHP(const std::string& id, const std::string& label);

  // The FastCGI port of a PHP version label, from the service manager's runtime table; labels
  // outside the table get the default pool's, 9083.
  int PoolPort(const std::string& version) const;

  // Publishes the database manager at http://db.test: its vhost, hosts entry and an nginx
  // reload (skipped when the running nginx already serves the same vhost). Fails only when the
  // vhost cannot be written.
  Status ProvisionAdminer();

  const std::string& baseDir() const { return baseDir_; }
  storage::Store& store() const { return *store_; }
  const std::map<std::string, int>& phpPools() const { return phpPools_; }
  process::ServiceManager& services() const { return *servicesMgr_; }
  // The job that ties children to this process's life; null when it could not be made.
  process::JobSupervisor* supervisor() const { return supervisor_.get(); }
  hosts::Manager& hostsManager() const { return *hostsMgr_; }
  nginx::Generator& nginxGenerator() const { return *nginxGen_; }
  ssl::Manager& sslManager() const { return *sslMgr_; }
  const ai::ProjectDetector& detector() const { return detector_; }
  const ai::ErrorAssistant& errorAssistant() const { return aiAssistant_; }
  const ai::WavespeedClient& wavespeed() const { return wavespeed_; }
  const Environment& env() const { return env_; }
  core::TaskOwner& tasks() { return tasks_; }
  // One-time sign-in tickets of the database manager.
  LoginTickets& loginTickets() { return loginTickets_; }

 private:
  friend Result<std::unique_ptr<ServerEngine>> NewServerEngine(std::string baseDir,
                                                               EngineOptions options);
  ServerEngine() = default;
  // Lays the framework's files down for a new site in `dir`; only WordPress reports progress.
  Status runInstaller(const domain::Framework& framework, const std::string& dir,
                      const std::string& name, const std::string& domain,
                      const ProgressFunc& progress);
  // CheckNewSite's folder checks against the stored `sites`.
  Status checkSiteFolder(const std::string& dir, const std::vector<domain::Site>& sites,
                         const std::string& name, const std::string& domain) const;
  // The folder as paths are compared: absolute, links resolved as far as it exists.
  std::filesystem::path comparableFolder(const std::filesystem::path& dir) const;
  // Writes db.test.conf when its text differs from the file's; true when it was written.
  Result<bool> writeAdminerVHost();

  std::string baseDir_;
  CreationClaims claims_;
  std::unique_ptr<storage::Store> store_;
  std::unique_ptr<hosts::Manager> hostsMgr_;
  std::unique_ptr<nginx::Generator> nginxGen_;
  std::unique_ptr<ssl::Manager> sslMgr_;
  std::shared_ptr<process::JobSupervisor> supervisor_;  // may be absent
  std::unique_ptr<process::ServiceManager> servicesMgr_;
  std::map<std::string, int> phpPools_;
  installers::WordPressInstaller wpInstaller_;
  installers::LaravelInstaller lvInstaller_;
  installers::SymfonyInstaller sfInstaller_;
  installers::CodeIgniterInstaller ciInstaller_;
  installers::DrupalInstaller drInstaller_;
  installers::JoomlaInstaller jmInstaller_;
  installers::CakePHPInstaller ckInstaller_;
  installers::CustomInstaller cuInstaller_;
  ai::ProjectDetector detector_;
  ai::ErrorAssistant aiAssistant_;
  ai::WavespeedClient wavespeed_;
  Environment env_;
  std::shared_ptr<SiteBackend> backend_;  // env_.backend, or one over the managers above
  LoginTickets loginTickets_;
  // Last, so that it is destroyed first: its destructor joins the tasks, which may still use the
  // members above.
  core::TaskOwner tasks_;
};

// Builds the engine for `baseDir` (the platform's default when empty) and starts the stack.
// Fails with "storage error: ..." when the store cannot be opened and "nginx generator error: ..."
// when the vhost generator cannot be made; service failures are reported and construction goes on.
Result<std::unique_ptr<ServerEngine>> NewServerEngine(std::string baseDir,
                                                      EngineOptions options = {});

// The plain-HTTP virtual host of the database manager at db.test, served from `adminerDir`
// (backslashes become slashes) with its logs in "logs" beside it, on the default pool.
// Fails only when its compiled-in template is broken; adminerVHostConfig then gives "".
Result<std::string> renderAdminerVHost(const std::string& adminerDir);
std::string adminerVHostConfig(const std::string& adminerDir);

// 16 bytes from the secure random source as lower-case hex grouped 8-4-4-4-12.
std::string generateID();

// `n` bytes from OpenSSL's generator, or from the system's random device when that cannot be
// seeded.
std::string secureRandomBytes(size_t n);

}  // namespace tavrik::app
