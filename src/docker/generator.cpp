/*
 * Renders the embedded Dockerfile and compose templates with the PHP version, container names and
 * passwords, then writes them into the site folder through files::writeSiteFile. Generate renders
 * both files before writing either, so a template failure writes nothing.
 */
#include "docker/generator.hpp"

#include <filesystem>
#include <utility>

#include "domain/php.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace tavrik::docker {

std::string databasePassword() {
  return platform::environmentValue("TAVRIK_DOCKER_DB_PASSWORD", "pladon");
}

// The two passwords are stored as given and reused by every Compose call on this generator.
Generator::Generator(std::string rootPassword, std::string dbPassword)
    : rootPassword_(std::move(rootPassword)), dbPassword_(std::move(dbPassword)) {}

Result<std::string> Generator::Dockerfile(const std::string& phpVersion) const {
  return text::renderEmbedded("docker/Dockerfile",
                              {{"PHPVersion", domain::phpVersionOrDefault(phpVersion)}});
}

Result<std::string> Generator::Compose(const std::string& name) const {
  // Container names are the site name plus a suffix, so "shop" gives shop_app, shop_web and
  // shop_db. The environment entries are passed whole, so a name such as "my shop: #1" is quoted
  // together with its "DB_DATABASE=" as one list item.
  return text::renderEmbedded("docker/docker-compose.yml",
                              {{"Name", name},
                               {"AppContainer", name + "_app"},
                               {"WebContainer", name + "_web"},
                               {"DBContainer", name + "_db"},
                               {"DatabaseEntry", "DB_DATABASE=" + name},
                               {"PasswordEntry", "DB_PASSWORD=" + dbPassword_},
                               {"DBPassword", dbPassword_},
                               {"RootPassword", rootPassword_}});
}

Status Generator::Generate(const domain::Site& site) const {
  // Both renders come before any write, so a failing template leaves the folder untouched.
  auto dockerfile = Dockerfile(site.PHPVersion);
  if (!dockerfile) return fail(dockerfile.error());
  auto compose = Compose(site.Name);
  if (!compose) return fail(compose.error());
  // The site path is held as UTF-8 and converted to the platform's path type before writing.
  const std::filesystem::path dir = platform::utf8ToPath(site.Path);
  if (auto st = files::writeSiteFile(dir, "Dockerfile", *dockerfile); !st) return st;
  return files::writeSiteFile(dir, "docker-compose.yml", *compose);
}

}  // namespace tavrik::docker
