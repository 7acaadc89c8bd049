#pragma once
// Docker files for a site: a Dockerfile for a PHP-FPM application container built from the site,
// and a compose file with that container, an nginx web container and a MySQL database container
// on one private network. Files are only written; nothing is built or started. Stateless: any
// thread may call it.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::docker {

// The container database password: TAVRIK_DOCKER_DB_PASSWORD, "pladon" when unset or empty.
std::string databasePassword();

class Generator {
 public:
  // `rootPassword` is the stack's MySQL root password, given to the database container too.
  explicit Generator(std::string rootPassword, std::string dbPassword = databasePassword());

  // The Dockerfile for a PHP version ("8.3" when empty).
  Result<std::string> Dockerfile(const std::string& phpVersion) const;
  // The compose file for a site name. Every value is one compose scalar that reads back
  // unchanged (text::composeScalar).
  Result<std::string> Compose(const std::string& name) const;

  // Writes "Dockerfile", then "docker-compose.yml", into the site's folder, replacing them.
  // A failure to write the first leaves the second unwritten.
  Status Generate(const domain::Site& site) const;

 private:
  std::string rootPassword_;
  std::string dbPassword_;
};

}  // namespace tavrik::docker
