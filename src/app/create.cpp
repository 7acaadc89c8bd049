// Site creation: directory, database, framework files, certificate, hosts entry, PHP pool,
// virtual host and store record. Only the virtual host and the record can stop it.

#include "app/create.hpp"

#include <filesystem>

#include "app/engine.hpp"
#include "core/files.hpp"
#include "core/strings.hpp"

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
  return {};
}

Result<domain::Site> ServerEngine::CreateSite(const CreateSiteRequest& req, ProgressFunc progress) {
  auto report = [&](const std::string& stage, const std::string& message, int percent) {
    if (progress) progress(stage, message, percent);
  };

  const std::string phpVersion = req.PHPVersion.empty() ? "8.3" : req.PHPVersion;
  const std::string domain = req.Domain.empty() ? req.Name + ".test" : req.Domain;
  if (auto st = checkSiteInput(req.Name, domain); !st) return fail(st.error());
  const std::string dir =
      req.CustomPath.empty() ? (fs::path(baseDir_) / "sites" / req.Name).string() : req.CustomPath;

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

  std::string publicDir;
  const std::string& fw = req.Framework;
  if (fw == "wordpress") {
    installers::WordPressConfig wp;
    wp.DBName = req.Name;
    wp.DBUser = "root";
    wp.DBPassword = cfg.DBPassword;
    wp.DBHost = "127.0.0.1";
    wp.SiteName = req.Name;
    wp.Domain = domain;
    (void)wpInstaller_.Provision(dir, wp, progress);
  } else if (fw == "laravel") {
    (void)lvInstaller_.Provision(dir, cfg);
    publicDir = "public";
  } else if (fw == "symfony") {
    (void)sfInstaller_.Provision(dir, cfg);
    publicDir = "public";
  } else if (fw == "codeigniter") {
    (void)ciInstaller_.Provision(dir, cfg);
    publicDir = "public";
  } else if (fw == "drupal") {
    (void)drInstaller_.Provision(dir, cfg);
    publicDir = "web";
  } else if (fw == "joomla") {
    (void)jmInstaller_.Provision(dir, cfg);
  } else if (fw == "cakephp") {
    (void)ckInstaller_.Provision(dir, cfg);
    publicDir = "webroot";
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
  (void)servicesMgr_->ReloadNginx();

  if (auto st = store_->SaveSite(site); !st) return fail(wrap("failed to save site: ", st.error()));

  report("done", "Site " + domain + " created successfully!", 100);
  return site;
}

}  // namespace tavrik::app
