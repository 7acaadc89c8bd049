#pragma once
// Installers for frameworks the developer brings in (Symfony, CodeIgniter 4, Drupal, Joomla,
// CakePHP) and for plain PHP sites. They write the framework's local configuration for the site's
// database, create the directories it expects and put a placeholder entry page where nginx serves
// the site when no index.php is there. None downloads anything; the CakePHP installer unpacks
// "cakephp-latest.zip" when the user has put one (larger than 1,024 bytes) into the cache.
//
// All are stateless apart from the CakePHP cache directory; calls from several threads are safe.

#include <string>

#include "core/error.hpp"
#include "installers/common.hpp"

namespace tavrik::installers {

class SymfonyInstaller {
 public:
  // Fails only when .env.local cannot be generated or written.
  Status Provision(const std::string& siteDir, const InstallConfig& cfg) const;
  // The .env.local text; every call draws a new secret.
  static Result<std::string> GenerateEnv(const InstallConfig& cfg);
  // 16 random bytes as 32 lower-case hexadecimal digits.
  static Result<std::string> GenerateAppSecret();
  static std::string placeholder(const std::string& siteDir, const InstallConfig& cfg);
};

class CodeIgniterInstaller {
 public:
  // Fails only when .env cannot be written.
  Status Provision(const std::string& siteDir, const InstallConfig& cfg) const;
  static std::string GenerateEnv(const InstallConfig& cfg);
  static std::string placeholder(const std::string& siteDir, const InstallConfig& cfg);
};

class DrupalInstaller {
 public:
  // Never fails; writes web/sites/default/settings.php and web/index.php.
  Status Provision(const std::string& siteDir, const InstallConfig& cfg) const;
  static Result<std::string> settingsFile(const InstallConfig& cfg);
  static std::string placeholder(const std::string& siteDir, const InstallConfig& cfg);
};

class JoomlaInstaller {
 public:
  // Never fails; writes configuration.php, logs/, tmp/ and index.php.
  Status Provision(const std::string& siteDir, const InstallConfig& cfg) const;
  static Result<std::string> configurationFile(const std::string& siteDir,
                                               const InstallConfig& cfg);
  static std::string placeholder(const std::string& siteDir, const InstallConfig& cfg);
};

class CakePHPInstaller {
 public:
  CakePHPInstaller() = default;
  explicit CakePHPInstaller(std::string cacheDir) : cacheDir_(std::move(cacheDir)) {}
  // Never fails; unpacks a cached application archive, writes config/app_local.php and
  // webroot/index.php.
  Status Provision(const std::string& siteDir, const InstallConfig& cfg) const;
  static Result<std::string> appLocalFile(const InstallConfig& cfg);
  static std::string placeholder(const std::string& siteDir, const InstallConfig& cfg);
  static Status extractZip(const std::string& archive, const std::string& siteDir);
  const std::string& cacheDir() const { return cacheDir_; }

 private:
  std::string cacheDir_;
};

// cacheDir empty: the default cache. Creates the directory (failure not reported).
CakePHPInstaller NewCakePHPInstaller(const std::string& cacheDir = "");

class CustomInstaller {
 public:
  // Never fails; creates the directory and a placeholder index.php when none is there.
  Status Provision(const std::string& siteDir, const std::string& siteName,
                   const std::string& domain) const;
  static std::string placeholder(const std::string& siteDir, const std::string& siteName,
                                 const std::string& domain);
};

}  // namespace tavrik::installers
