#include "app/engine.hpp"

#include <random>

#include "app/import.hpp"
#include "app/snapshot.hpp"
#include "core/console.hpp"
#include "core/random.hpp"
#include "domain/php.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

// How long Shutdown waits for background tasks before it abandons them: Windows gives a closing
// console a few seconds in all.
constexpr std::chrono::seconds kTaskShutdownWait{2};

// The stack effects of a publication, through the engine's managers.
class StackBackend final : public SiteBackend {
 public:
  explicit StackBackend(ServerEngine& engine) : engine_(engine) {}
  Status CreateDatabase(const std::string& name) override {
    return engine_.services().CreateDatabase(name);
  }
  Status GenerateCert(const std::string& domain) override {
    auto files = engine_.sslManager().GenerateCert(domain);
    if (!files) return fail(files.error());
    return {};
  }
  Status AddHostsEntry(const std::string& domain) override {
    return engine_.hostsManager().AddDomain(domain);
  }
  Status StartPool(const std::string& phpVersion, int port) override {
    return engine_.services().StartPHPFastCGI(phpVersion, port);
  }
  Status WriteVHost(int port, const domain::Site& site) override {
    return engine_.nginxGenerator().GenerateVHost(port, site);
  }
  Status ApplyVHost(const domain::Site& site) override {
    return engine_.services().ApplyVHost(engine_.nginxGenerator().vhostPath(site.Domain));
  }
  Status SaveSite(const domain::Site& site) override { return engine_.store().SaveSite(site); }
  // The record carries no password: the store file is readable by every user of the machine,
  // and the engine's MySQL credentials already hold it.
  Status RecordDatabase(const domain::Site& site) override {
    const installers::InstallConfig cfg = engine_.SiteInstallConfig(site.Name, site.Domain);
    domain::Database db;
    db.ID = engine_.env().NewID();
    db.SiteID = site.ID;
    db.Name = cfg.DBName;
    db.Username = cfg.DBUser;
    db.Host = cfg.DBHost;
    db.Port = cfg.DBPort;
    db.CreatedAt = site.CreatedAt;
    return engine_.store().SaveDatabase(std::move(db));
  }
  void Withdraw(const std::string& name, const std::string& domain) override {
    (void)engine_.nginxGenerator().DeleteVHost(domain);
    (void)engine_.hostsManager().RemoveDomain(domain);
    (void)engine_.sslManager().DeleteCert(domain);
    (void)engine_.services().DropDatabase(name);
  }

 private:
  ServerEngine& engine_;
};

}  // namespace

std::string secureRandomBytes(size_t n) {
  if (auto b = random::bytes(n)) return std::move(*b);
  // Only if OpenSSL's generator cannot be seeded; random_device reads the kernel's source too.
  std::random_device rd;
  std::string raw;
  for (size_t i = 0; i < n; ++i) raw += static_cast<char>(rd());
  return raw;
}

std::string generateID() {
  const std::string raw = secureRandomBytes(16);
  std::string h = random::toHex(raw);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

ServerEngine::~ServerEngine() = default;

Result<std::unique_ptr<ServerEngine>> NewServerEngine(std::string baseDir, EngineOptions options) {
  if (baseDir.empty()) baseDir = platform::defaultBaseDir();
  const fs::path base = platform::utf8ToPath(baseDir);

  // Missing directories show up later, where something needs them.
  for (const fs::path& dir :
       {base, base / "bin", base / "cache", base / "data", base / "sites", base / "ssl",
        base / "logs", base / "backups", base / "nginx" / "vhosts", base / "php", base / "mysql"})
    (void)files::makeDirs(dir);

  auto store = storage::NewStore(base / "data" / "tavrik.json");
  if (!store) return fail(wrap("storage error: ", store.error()));

  auto gen =
      nginx::NewGenerator(platform::pathToUtf8(base / "nginx" / "vhosts"),
                          platform::pathToUtf8(base / "logs"), platform::pathToUtf8(base / "ssl"));
  if (!gen) return fail(wrap("nginx generator error: ", gen.error()));

  std::unique_ptr<ServerEngine> engine(new ServerEngine());
  engine->baseDir_ = baseDir;
  engine->env_ = options.env;
  platform::Runner& runner = options.env.runner ? *options.env.runner : platform::systemRunner();
  engine->store_ = std::move(*store);
  engine->nginxGen_ = std::move(*gen);
  engine->sslMgr_ =
      ssl::NewManager(platform::pathToUtf8(base / "bin" / platform::programFileName("mkcert")),
                      platform::pathToUtf8(base / "ssl"), runner);
  engine->hostsMgr_ = std::make_unique<hosts::Manager>(
      options.hostsFile.empty() ? platform::hostsFilePath() : options.hostsFile, &runner);
  engine->backend_ =
      options.env.backend ? options.env.backend : std::make_shared<StackBackend>(*engine);

  // Without a job the stack still runs; MySQL then merely outlives a crashed server.
  if (auto sup = process::NewJobSupervisor(); sup) engine->supervisor_ = std::move(*sup);

  process::ServiceOptions serviceOpts;
  serviceOpts.watchdog = options.startServices;
  serviceOpts.runner = &runner;
  engine->servicesMgr_ = process::NewServiceManager(baseDir, engine->supervisor_, serviceOpts);
  if (options.startServices) {
    // Written before nginx first starts, so that nginx starts once; ProvisionAdminer reports a
    // failure.
    (void)files::makeDirs(base / "adminer");
    (void)engine->writeAdminerVHost();
    engine->servicesMgr_->StartAll();
    // Sites on other versions than the stack's own pool are served after a restart too.
    std::vector<std::string> labels;
    if (auto sites = engine->store_->GetSites())
      for (const auto& site : *sites)
        labels.push_back(domain::phpVersionOrDefault(site.PHPVersion));
    if (!labels.empty()) (void)engine->servicesMgr_->StartPHPPools(labels);
  }
  // The vhost's listen lines depend on the nginx that serves them.
  if (auto version = engine->servicesMgr_->NginxVersion(); version)
    (void)engine->nginxGen_->SetNginxVersion(*version);

  for (const auto& rt : engine->servicesMgr_->phpRuntimes().all())
    engine->phpPools_[rt.label] = rt.port;
  const std::string cache = platform::pathToUtf8(base / "cache");
  engine->wpInstaller_ = installers::NewWordPressInstaller(cache);
  engine->lvInstaller_ = installers::NewLaravelInstaller(cache, &engine->tasks_);
  engine->ckInstaller_ = installers::NewCakePHPInstaller(cache);
  engine->aiAssistant_ = ai::ErrorAssistant(engine->servicesMgr_->MySQLRootPassword());
  engine->wavespeed_ = ai::NewWavespeedClient();

  CleanUnfinishedImports(*engine);
  if (options.startServices) {
    // A restore the previous run did not finish is finished or undone before anything is served.
    if (auto sites = engine->store_->GetSites())
      for (const auto& site : *sites)
        if (auto st = RecoverInterruptedRestore(*engine, site); !st)
          console::line("⚠️  [SNAPSHOT] interrupted restore of " + site.Name +
                        " left as it is: " + st.error().message);
    if (auto st = engine->ProvisionAdminer(); !st)
      console::line("⚠️  [ADMINER] provisioning issue (non-fatal): " + st.error().message);
  }
  return engine;
}

Result<domain::Site> ServerEngine::GetSite(const std::string& id) const {
  auto sites = store_->GetSites();
  if (!sites) return fail(sites.error());
  for (auto& s : *sites)
    if (s.ID == id || s.Name == id) return s;
  return fail("site '" + id + "' not found");
}

void ServerEngine::Shutdown() {
  for (const auto& name : tasks_.Shutdown(kTaskShutdownWait))
    env_.Print("⚠️  [SHUTDOWN] left unfinished: " + name);
  if (servicesMgr_) servicesMgr_->StopAll();
  if (supervisor_) supervisor_->Close();
}

Result<domain::Site> ServerEngine::Publish(const Publication& pub, const ProgressFunc& progress) {
  // A site made again keeps what it had when the new publication fails: the record still
  // names its database, certificate and vhost.
  bool again = false;
  if (auto sites = store_->GetSites())
    for (const auto& s : *sites) again |= s.Name == pub.name && s.Domain == pub.domain;
  auto site = publishSite(env_, *backend_, pub, progress);
  if (!site && !again) backend_->Withdraw(pub.name, pub.domain);
  return site;
}

int ServerEngine::PoolPort(const std::string& version) const {
  return servicesMgr_->phpRuntimes().For(version).port;
}

}  // namespace tavrik::app
