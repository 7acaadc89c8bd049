// Site creation: the request's checks, the site's folder and the framework's installer; the rest
// is the publication every site takes (pipeline.hpp).

#include "app/create.hpp"

#include <filesystem>

#include "app/engine.hpp"
#include "core/strings.hpp"
#include "domain/frameworks.hpp"
#include "domain/php.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "toolkits/wordpress.hpp"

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
                {"progress_token", &r.ProgressToken},
                {"site_title", &r.SiteTitle}};
  for (const auto& f : fields) {
    auto value = domain::stringField(*j, f.key, "CreateSiteRequest");
    if (!value) return fail(value.error());
    *f.out = std::move(*value);
  }
  r.FinishWordPress = true;
  if (auto it = j->find("finish_install"); it != j->end()) {
    if (!it->is_boolean())
      return fail(
          "json: cannot unmarshal into field CreateSiteRequest.finish_install of type bool");
    r.FinishWordPress = it->get<bool>();
  }
  return r;
}

std::string wordPressPasswordKey(const std::string& siteID) {
  return "wordpress_admin_password:" + siteID;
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

  // Two records on one folder, database or domain: deleting either would destroy the other's.
  // Only the same name on the same domain is a new creation of that site and replaces its record.
  auto sites = store_->GetSites();
  if (!sites) return fail(sites.error());
  for (const auto& s : *sites) {
    if (s.Name == name && s.Domain == domain) continue;
    if (strings::equalFold(s.Name, name))
      return fail("site name \"" + name + "\" is already used by " + s.Domain);
    if (s.Domain == domain)
      return fail("domain " + domain + " is already used by site \"" + s.Name + "\"");
  }
  return checkSiteFolder(dir, *sites, name, domain);
}

fs::path ServerEngine::comparableFolder(const fs::path& dir) const {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) abs = dir;
  fs::path real = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : real;
}

namespace {

// What the server keeps in its base directory besides "sites".
constexpr const char* kServerEntries[] = {
    ".update-stage", "adminer", "backups", "bin",          "cache",       "data",
    "launcher",      "logs",    "mail",    "mysql",        "nginx",       "php",
    "ssl",           "tavrikd", "ui",      "launcher.new", "tavrikd.new", "run-restart.sh"};

}  // namespace

Status ServerEngine::checkSiteFolder(const std::string& dir, const std::vector<domain::Site>& sites,
                                     const std::string& name, const std::string& domain) const {
  const bool ignoreCase = platform::fileNamesIgnoreCase();
  const fs::path folder = comparableFolder(platform::utf8ToPath(dir));
  const fs::path base = comparableFolder(platform::utf8ToPath(baseDir_));
  auto own = [&](const fs::path& which) {
    return fail("site folder \"" + dir + "\" overlaps the server's own folder " +
                platform::pathToUtf8(which));
  };
  // The base directory and the sites directory hold every site: neither may be one. The
  // server's other folders (and files) may not be one, hold one or lie inside one.
  for (const fs::path& holder : {base, base / "sites"})
    if (!files::isStrictlyInside(folder, holder, ignoreCase) &&
        files::pathsOverlap(folder, holder, ignoreCase))
      return own(holder);
  for (const char* entry : kServerEntries)
    if (files::pathsOverlap(folder, base / entry, ignoreCase)) return own(base / entry);
  for (const auto& s : sites) {
    if ((s.Name == name && s.Domain == domain) || s.Path.empty()) continue;
    if (files::pathsOverlap(folder, comparableFolder(platform::utf8ToPath(s.Path)), ignoreCase))
      return fail("site folder \"" + dir + "\" overlaps the folder of site \"" + s.Name + "\" (" +
                  s.Path + ")");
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

installers::InstallConfig ServerEngine::SiteInstallConfig(const std::string& name,
                                                          const std::string& domain) const {
  installers::InstallConfig cfg;
  cfg.SiteName = name;
  cfg.SiteURL = "https://" + domain;
  cfg.DBName = name;
  cfg.DBUser = "root";
  cfg.DBPassword = servicesMgr_->MySQLRootPassword();
  cfg.DBHost = "127.0.0.1";
  cfg.DBPort = 3306;
  return cfg;
}

Status ServerEngine::runInstaller(const domain::Framework& framework, const std::string& dir,
                                  const std::string& name, const std::string& domain,
                                  const ProgressFunc& progress) {
  const installers::InstallConfig cfg = SiteInstallConfig(name, domain);
  using Kind = domain::InstallerKind;
  switch (framework.installer) {
    case Kind::kWordPress: {
      installers::WordPressConfig wp;
      wp.DBName = cfg.DBName;
      wp.DBUser = cfg.DBUser;
      wp.DBPassword = cfg.DBPassword;
      wp.DBHost = cfg.DBHost;
      wp.SiteName = cfg.SiteName;
      wp.Domain = domain;
      return wpInstaller_.Provision(dir, wp, progress);
    }
    case Kind::kLaravel:
      return lvInstaller_.Provision(dir, cfg);
    case Kind::kSymfony:
      return sfInstaller_.Provision(dir, cfg);
    case Kind::kCodeIgniter:
      return ciInstaller_.Provision(dir, cfg);
    case Kind::kDrupal:
      return drInstaller_.Provision(dir, cfg);
    case Kind::kJoomla:
      return jmInstaller_.Provision(dir, cfg);
    case Kind::kCakePHP:
      return ckInstaller_.Provision(dir, cfg);
    case Kind::kCustom:
      break;
  }
  return cuInstaller_.Provision(dir, name, domain);
}

namespace {

// 20 letters and digits from the secure random source.
std::string newAdminPassword() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  while (out.size() < 20) {
    const std::string b = secureRandomBytes(32);
    // Bytes past the largest multiple of the alphabet's size are dropped, so no letter is likelier.
    for (unsigned char c : b)
      if (c < 256 - 256 % kAlphabet.size() && out.size() < 20)
        out += kAlphabet[c % kAlphabet.size()];
  }
  return out;
}

}  // namespace

Result<domain::Site> ServerEngine::CreateSite(const CreateSiteRequest& req, ProgressFunc progress) {
  const std::string phpVersion = domain::phpVersionOrDefault(req.PHPVersion);
  // Certificate files, the vhost and the hosts entry all name the domain; on a case-sensitive
  // file system they must agree on its letters.
  const std::string domain = strings::toLower(req.Domain.empty() ? req.Name + ".test" : req.Domain);
  const std::string dir = req.CustomPath.empty()
                              ? platform::pathToUtf8(platform::utf8ToPath(baseDir_) / "sites" /
                                                     platform::utf8ToPath(req.Name))
                              : req.CustomPath;
  // Held until the record is stored (or the creation fails), so no other creation of the name
  // passes the name-in-use check meanwhile.
  auto claim = ClaimNewSite(req.Name, domain, dir);
  if (!claim) return fail(claim.error());

  const bool madeDir = !files::exists(platform::utf8ToPath(dir));
  if (auto st = files::makeDirs(platform::utf8ToPath(dir)); !st)
    env_.Print("⚠️  [CREATE] " + req.Name + ": folder failed (ignored): " + st.error().message);

  // The framework value is stored as given; one outside the table gets the custom site.
  const domain::Framework& framework = domain::frameworkOrCustom(req.Framework);
  Publication pub;
  pub.name = req.Name;
  pub.domain = domain;
  pub.dir = dir;
  pub.phpVersion = phpVersion;
  pub.port = PoolPort(phpVersion);
  pub.framework = req.Framework;
  pub.publicDir = std::string(framework.publicDir);
  // A WordPress site can be finished here rather than on WordPress's own installer page: its
  // administrator gets a password of its own, kept in the store and shown once to the creator.
  const bool finishWordPress = req.FinishWordPress && framework.id == "wordpress";
  const std::string adminPassword = finishWordPress ? newAdminPassword() : "";
  bool finished = false;
  pub.install = [&]() -> Status {
    auto st = runInstaller(framework, dir, req.Name, domain, progress);
    if (!st || !finishWordPress) return st;
    if (progress) progress("wordpress", "Finishing the WordPress install...", 62);
    auto done = toolkits::NewWordPressToolkit(baseDir_).FinishInstall(
        dir, req.SiteTitle.empty() ? req.Name : req.SiteTitle, "https://" + domain, adminPassword);
    if (!done) return fail(wrap("finishing WordPress: ", done.error()));
    finished = true;
    return {};
  };
  auto site = Publish(pub, progress);
  if (site && finished) {
    if (auto st = store_->SetSetting(wordPressPasswordKey(site->ID), adminPassword); !st)
      env_.Print("⚠️  [CREATE] " + req.Name +
                 ": the WordPress password was not kept: " + st.error().message);
  }
  if (!site && madeDir) {
    // the installer's files in a folder that was not there before
    (void)files::removeTree(platform::utf8ToPath(dir));
  }
  return site;
}

}  // namespace tavrik::app
