#include "installers/frameworks.hpp"

#include <filesystem>

#include "core/random.hpp"
#include "installers/archive.hpp"
#include "installers/download.hpp"
#include "installers/placeholder.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

namespace {

// A framework's file from the compiled-in templates, with the salt or secret its data names.
Result<std::string> configFile(std::string_view name, const InstallConfig& in,
                               nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
  auto data = templateData(withDefaults(in));
  data.update(extra);
  return text::renderEmbedded("installers/" + std::string(name), data);
}

}  // namespace

// ---- Symfony

Result<std::string> SymfonyInstaller::GenerateAppSecret() { return random::hex(16); }

Result<std::string> SymfonyInstaller::GenerateEnv(const InstallConfig& cfg) {
  auto secret = GenerateAppSecret();
  if (!secret) return fail(secret.error());
  return configFile("symfony/env.local", cfg, {{"AppSecret", *secret}});
}

std::string SymfonyInstaller::placeholder(const std::string& siteDir, const InstallConfig& cfg) {
  PlaceholderPage p;
  p.comment = "Auto-generated Symfony entrypoint by Tavrik Server";
  p.cardBg = "#18181b", p.cardFg = "#fafafa", p.cardBorder = "#27272a";
  p.marker = PlaceholderPage::Marker::kRound, p.markerColor = "#10b981";
  p.heading = "Symfony Project Provisioned";
  p.paragraph = "Your Symfony runtime is ready on";
  p.boxBg = "#09090b", p.boxFg = "#a7f3d0", p.boxBorder = "#27272a";
  p.items = {{"Domain:", cfg.SiteURL},
             {"Database:", cfg.DBName + " (Doctrine configured)"},
             {"Public Root:", forwardSlashes(siteDir) + "/public"},
             {"PHP Version:", "", true},
             {"Mailer:", "smtp://127.0.0.1:1025"}};
  return renderPlaceholder(p);
}

Status SymfonyInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path dir = platform::utf8ToPath(siteDir);
  makeDirsQuietly(dir / "public");
  auto env = GenerateEnv(cfg);
  if (!env) return fail(env.error());
  if (auto st = files::writeSiteFile(dir, ".env.local", *env); !st) return st;
  writePlaceholderIfMissing(dir / "public", placeholder(siteDir, cfg));
  return {};
}

// ---- CodeIgniter

std::string CodeIgniterInstaller::GenerateEnv(const InstallConfig& cfg) {
  return text::renderBuiltIn("installers/codeigniter/env", templateData(withDefaults(cfg)));
}

std::string CodeIgniterInstaller::placeholder(const std::string& siteDir,
                                              const InstallConfig& cfg) {
  PlaceholderPage p;
  p.comment = "Auto-generated CodeIgniter 4 entrypoint by Tavrik Server";
  p.cardBg = "#1e1b4b", p.cardFg = "#f8fafc", p.cardBorder = "#3730a3";
  p.marker = PlaceholderPage::Marker::kSquare, p.markerColor = "#f97316";
  p.heading = "CodeIgniter 4 Provisioned";
  p.paragraph = "Your CodeIgniter 4 application is configured and ready on";
  p.boxBg = "#0f0e2b", p.boxFg = "#fed7aa", p.boxBorder = "#312e81";
  p.items = {{"Base URL:", cfg.SiteURL},
             {"Database:", cfg.DBName + " (MySQLi 3306)"},
             {"Public Root:", forwardSlashes(siteDir) + "/public"},
             {"PHP Version:", "", true}};
  return renderPlaceholder(p);
}

Status CodeIgniterInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path dir = platform::utf8ToPath(siteDir);
  makeDirsQuietly(dir / "public");
  if (auto st = files::writeSiteFile(dir, ".env", GenerateEnv(cfg)); !st) return st;
  writePlaceholderIfMissing(dir / "public", placeholder(siteDir, cfg));
  return {};
}

// ---- Drupal

Result<std::string> DrupalInstaller::settingsFile(const InstallConfig& cfg) {
  auto salt = randomSalt();
  if (!salt) return fail(salt.error());
  return configFile("drupal/settings.php", cfg, {{"Salt", *salt}});
}

std::string DrupalInstaller::placeholder(const std::string& siteDir, const InstallConfig& cfg) {
  PlaceholderPage p;
  p.comment = "Auto-generated Drupal entrypoint by Tavrik Server";
  p.cardBg = "#0f172a", p.cardFg = "#f8fafc", p.cardBorder = "#1e293b";
  p.marker = PlaceholderPage::Marker::kRound, p.markerColor = "#0284c7";
  p.heading = "Drupal Project Provisioned";
  p.paragraph = "Your Drupal runtime is ready on";
  p.boxBg = "#020617", p.boxFg = "#38bdf8", p.boxBorder = "#1e293b";
  p.items = {{"Domain:", cfg.SiteURL},
             {"Database:", cfg.DBName + " (MySQL)"},
             {"Web Root:", forwardSlashes(siteDir) + "/web"},
             {"PHP Version:", "", true}};
  return renderPlaceholder(p);
}

Status DrupalInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path web = platform::utf8ToPath(siteDir) / "web";
  makeDirsQuietly(web / "sites" / "default");
  if (auto text = settingsFile(cfg))
    writeQuietly(web / "sites" / "default" / "settings.php", *text);
  writePlaceholderIfMissing(web, placeholder(siteDir, cfg));
  return {};
}

// ---- Joomla

Result<std::string> JoomlaInstaller::configurationFile(const std::string& siteDir,
                                                       const InstallConfig& cfg) {
  auto salt = randomSalt();
  if (!salt) return fail(salt.error());
  return configFile("joomla/configuration.php", cfg,
                    {{"Salt", *salt}, {"SiteDir", forwardSlashes(siteDir)}});
}

std::string JoomlaInstaller::placeholder(const std::string& siteDir, const InstallConfig& cfg) {
  PlaceholderPage p;
  p.comment = "Auto-generated Joomla entrypoint by Tavrik Server";
  p.cardBg = "#172554", p.cardFg = "#eff6ff", p.cardBorder = "#1e40af";
  p.marker = PlaceholderPage::Marker::kRound, p.markerColor = "#3b82f6";
  p.heading = "Joomla Project Provisioned";
  p.paragraph = "Your Joomla runtime is ready on";
  p.boxBg = "#0f172a", p.boxFg = "#bfdbfe", p.boxBorder = "#1e3a8a";
  p.items = {{"Domain:", cfg.SiteURL},
             {"Database:", cfg.DBName + " (MySQL)"},
             {"Site Root:", forwardSlashes(siteDir)},
             {"PHP Version:", "", true}};
  return renderPlaceholder(p);
}

Status JoomlaInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path dir = platform::utf8ToPath(siteDir);
  makeDirsQuietly(dir);
  if (auto text = configurationFile(siteDir, cfg)) writeQuietly(dir / "configuration.php", *text);
  makeDirsQuietly(dir / "logs");
  makeDirsQuietly(dir / "tmp");
  writePlaceholderIfMissing(dir, placeholder(siteDir, cfg));
  return {};
}

// ---- CakePHP

CakePHPInstaller NewCakePHPInstaller(const std::string& cacheDir) {
  std::string dir = cacheDir.empty() ? defaultCacheDir() : cacheDir;
  makeDirsQuietly(platform::utf8ToPath(dir));
  return CakePHPInstaller(dir);
}

Result<std::string> CakePHPInstaller::appLocalFile(const InstallConfig& cfg) {
  auto salt = randomSalt();
  if (!salt) return fail(salt.error());
  return configFile("cakephp/app_local.php", cfg, {{"Salt", *salt}});
}

std::string CakePHPInstaller::placeholder(const std::string& siteDir, const InstallConfig& cfg) {
  PlaceholderPage p;
  p.comment = "Auto-generated CakePHP entrypoint by Tavrik Server";
  p.cardBg = "#881337", p.cardFg = "#fff1f2", p.cardBorder = "#9f1239";
  p.marker = PlaceholderPage::Marker::kSquare, p.markerColor = "#f43f5e";
  p.heading = "CakePHP Project Provisioned";
  p.paragraph = "Your CakePHP runtime is configured and ready on";
  p.boxBg = "#4c0519", p.boxFg = "#fda4af", p.boxBorder = "#881337";
  p.items = {{"App URL:", cfg.SiteURL},
             {"Database:", cfg.DBName + " (MySQL 3306)"},
             {"Web Root:", forwardSlashes(siteDir) + "/webroot"},
             {"PHP Version:", "", true}};
  return renderPlaceholder(p);
}

Status CakePHPInstaller::extractZip(const std::string& archive, const std::string& siteDir) {
  return extractArchive(archive, platform::utf8ToPath(siteDir), ArchiveLayout::kCakePHP);
}

Status CakePHPInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path dir = platform::utf8ToPath(siteDir);
  makeDirsQuietly(dir / "webroot");
  makeDirsQuietly(dir / "config");
  fs::path archive = platform::utf8ToPath(cacheDir_) / "cakephp-latest.zip";
  if (regularFileSize(archive) > 1024) (void)extractZip(platform::pathToUtf8(archive), siteDir);
  if (auto text = appLocalFile(cfg)) writeQuietly(dir / "config" / "app_local.php", *text);
  writePlaceholderIfMissing(dir / "webroot", placeholder(siteDir, cfg));
  return {};
}

// ---- custom

std::string CustomInstaller::placeholder(const std::string& siteDir, const std::string& siteName,
                                         const std::string& domain) {
  PlaceholderPage p;
  p.comment = "Custom PHP Application - Tavrik Server";
  p.cardBg = "#0f172a", p.cardFg = "#f8fafc", p.cardBorder = "#334155";
  p.maxWidth = 640;
  p.marker = PlaceholderPage::Marker::kNone;
  p.heading = "\U0001F680 " + siteName;
  p.paragraph = "Your custom PHP site is running on";
  p.boxBg = "#1e293b", p.boxFg = "#38bdf8", p.boxBorder = "#334155";
  p.valueColor = "#a5f3fc";
  p.items = {{"Domain:", "https://" + domain},
             {"PHP Version:", "", true},
             {"Document Root:", forwardSlashes(siteDir)}};
  return renderPlaceholder(p);
}

Status CustomInstaller::Provision(const std::string& siteDir, const std::string& siteName,
                                  const std::string& domain) const {
  makeDirsQuietly(platform::utf8ToPath(siteDir));
  writePlaceholderIfMissing(platform::utf8ToPath(siteDir), placeholder(siteDir, siteName, domain));
  return {};
}

}  // namespace tavrik::installers
