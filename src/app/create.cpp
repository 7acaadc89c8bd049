// Site creation: directory, database, framework files, certificate, hosts entry, PHP pool,
// virtual host and store record. Only the virtual host and the record can stop it.

#include "app/create.hpp"

#include <filesystem>

#include "app/engine.hpp"
#include "core/strings.hpp"
#include "domain/php.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

Result<CreateSiteRequest> parseCreateSiteRequest(std::string_view body) {
  auto j = domain::decodeObject(body, "CreateSiteRequest");
  if (!j) return fail(j.error());
  CreateSiteRequest r;
  struct Field {
    const char* key;
    std::string* out;
  } fields[] = {{"name", &r.Name},
                {"domain", &r.Domain},
                {"php_version", &r.PHPVersion},
                {"framework", &r.Framework},
                {"custom_path", &r.CustomPath},
                {"progress_token", &r.ProgressToken}};
  for (const auto& f : fields) {
    auto value = domain::stringField(*j, f.key, "CreateSiteRequest");
    if (!value) return fail(value.error());
    *f.out = std::move(*value);
  }
  return r;
}

domain::ordered_json toJson(const CreateSiteRequest& r) {
  domain::ordered_json j;
  j["name"] = r.Name;
  j["domain"] = r.Domain;
  j["php_version"] = r.PHPVersion;
  j["framework"] = r.Framework;
  if (!r.CustomPath.empty()) j["custom_path"] = r.CustomPath;
  if (!r.ProgressToken.empty()) j["progress_token"] = r.ProgressToken;
  return j;
}

Status checkSiteInput(const std::string& name, const std::string& domain) {
  if (name.empty()) return fail("invalid site name \"\": the name must not be empty");
  if (name == "." || name == "..")
    return fail("invalid site name \"" + name + "\": not usable as a directory name");
  for (char c : name) {
    // A NUL would cut the path short and name another directory.
    if (c == '/' || c == '\\' || c == ':' || c == '\0')
      return fail("invalid site name \"" + name +
                  "\": the name must not contain a slash, a backslash or a colon");
  }
  if (!strings::isHostName(domain))
    return fail("invalid domain \"" + domain +
                "\": use letters, digits and hyphens in labels separated by single dots");
  for (const auto& label : strings::split(domain, '.')) {
    if (label.front() == '-' || label.back() == '-')
      return fail("invalid domain \"" + domain + "\": a label must not begin or end with a hyphen");
  }
  return {};
}

Status ServerEngine::CheckNewSite(const std::string& name, const std::string& domain,
                                  const std::string& dir) const {
  if (auto st = checkSiteInput(name, domain); !st) return st;
  if (auto st = process::CheckDatabaseName(name); !st) return st;
  if (auto st = hosts::CheckDomain(domain); !st) return st;
  if (auto st = ssl::CheckDomain(domain); !st) return st;
  domain::Site planned;
  planned.Name = name;
  planned.Domain = domain;
  planned.Path = dir;
  if (auto st = nginxGen_->CheckSite(planned); !st) return st;

  // Two records on one folder and one database: deleting either would destroy the other's.
  // The same name on the same domain is a new creation of that site and replaces its record.
  auto sites = store_->GetSites();
  if (!sites) return fail(sites.error());
  for (const auto& s : *sites) {
    if (strings::equalFold(s.Name, name) && s.Domain != domain)
      return fail("site name \"" + name + "\" is already used by " + s.Domain);
  }
  return {};
}

Result<CreationClaims::Claim> ServerEngine::ClaimNewSite(const std::string& name,
                                                         const std::string& domain,
                                                         const std::string& dir) {
  auto claim = claims_.Take(name);
  if (!claim) return fail(claim.error());
  if (auto st = CheckNewSite(name, domain, dir); !st) return fail(st.error());
  return claim;
}

Result<domain::Site> ServerEngine::CreateSite(const CreateSiteRequest& req, ProgressFunc progress) {
  auto report = [&](const std::string& stage, const std::string& message, int percent) {
    if (progress) progress(stage, message, percent);
  };

  const std::string phpVersion = domain::phpVersionOrDefault(req.PHPVersion);
  // Certificate files, the vhost and the hosts entry all name the domain; on a case-sensitive
  // file system they must agree on its letters.
  const std::string domain = strings::toLower(req.Domain.empty() ? req.Name + ".test" : req.Domain);
  const std::string dir =
      req.CustomPath.empty() ? (fs::path(baseDir_) / "sites" / req.Name).string() : req.CustomPath;
  // Held until the record is stored (or the creation fails), so no other creation of the name
  // passes the name-in-use check meanwhile.
  auto claim = ClaimNewSite(req.Name, domain, dir);
  if (!claim) return fail(claim.error());

  (void)files::makeDirs(dir);

  report("database", "Creating MySQL database '" + req.Name + "'...", 20);
  (void)servicesMgr_->CreateDatabase(req.Name);

  installers::InstallConfig cfg;
  cfg.SiteName = req.Name;
  cfg.SiteURL = "https://" + domain;
  cfg.DBName = req.Name;
  cfg.DBUser = "root";
  cfg.DBPassword = servicesMgr_->MySQLRootPassword();
  cfg.DBHost = "127.0.0.1";
  cfg.DBPort = 3306;

  // One row per framework: the folder the web root points at inside the site, and how its files
  // are made. Anything not listed is a custom site.
  struct Install {
    const std::string& dir;
    const installers::InstallConfig& cfg;
    const std::string& domain;
    const ProgressFunc& progress;
  };
  using Installer = void (*)(ServerEngine&, const Install&);
  struct Framework {
    std::string_view name;
    std::string_view publicDir;
    Installer install;
  };
  static const Framework kFrameworks[] = {
      {"wordpress", "",
       [](ServerEngine& e, const Install& in) {
         installers::WordPressConfig wp;
         wp.DBName = in.cfg.DBName;
         wp.DBUser = in.cfg.DBUser;
         wp.DBPassword = in.cfg.DBPassword;
         wp.DBHost = in.cfg.DBHost;
         wp.SiteName = in.cfg.SiteName;
         wp.Domain = in.domain;
         (void)e.wpInstaller_.Provision(in.dir, wp, in.progress);
       }},
      {"laravel", "public",
       [](ServerEngine& e, const Install& in) { (void)e.lvInstaller_.Provision(in.dir, in.cfg); }},
      {"symfony", "public",
       [](ServerEngine& e, const Install& in) { (void)e.sfInstaller_.Provision(in.dir, in.cfg); }},
      {"codeigniter", "public",
       [](ServerEngine& e, const Install& in) { (void)e.ciInstaller_.Provision(in.dir, in.cfg); }},
      {"drupal", "web",
       [](ServerEngine& e, const Install& in) { (void)e.drInstaller_.Provision(in.dir, in.cfg); }},
      {"joomla", "",
       [](ServerEngine& e, const Install& in) { (void)e.jmInstaller_.Provision(in.dir, in.cfg); }},
      {"cakephp", "webroot",
       [](ServerEngine& e, const Install& in) { (void)e.ckInstaller_.Provision(in.dir, in.cfg); }},
  };
  const Install install{dir, cfg, domain, progress};
  std::string publicDir;
  const Framework* chosen = nullptr;
  for (const Framework& f : kFrameworks)
    if (f.name == req.Framework) chosen = &f;
  if (chosen) {
    publicDir = chosen->publicDir;
    chosen->install(*this, install);
  } else {
    (void)cuInstaller_.Provision(dir, req.Name, domain);
  }

  report("ssl", "Generating local SSL certificate for " + domain + "...", 62);
  (void)sslMgr_->GenerateCert(domain);

  report("hosts", "Adding " + domain + " to the Windows hosts file...", 72);
  (void)hostsMgr_->AddDomain(domain);

  const int port = PoolPort(phpVersion);
  report("php", "Starting PHP-FPM pool for the site...", 80);
  (void)servicesMgr_->StartPHPFastCGI(phpVersion, port);

  domain::Site site;
  site.ID = generateID();
  site.Name = req.Name;
  site.Domain = domain;
  site.Path = dir;
  site.PublicDir = publicDir;
  site.PHPVersion = phpVersion;
  site.SSLEnabled = true;
  site.Framework = req.Framework;
  site.CreatedAt = domain::Time::nowLocal();
  site.UpdatedAt = domain::Time::nowLocal();

  if (auto st = nginxGen_->GenerateVHost(port, site); !st)
    return fail(wrap("failed to generate nginx config: ", st.error()));

  report("nginx", "Writing nginx vhost and reloading...", 90);
  // A vhost nginx refuses is set aside, so that it never takes the other sites down.
  if (auto st = servicesMgr_->ApplyVHost(nginxGen_->vhostPath(domain)); !st)
    return fail(st.error());

  if (auto st = store_->SaveSite(site); !st) return fail(wrap("failed to save site: ", st.error()));

  report("done", "Site " + domain + " created successfully!", 100);
  return site;
}

}  // namespace tavrik::app
