#pragma once
// Docker files for a site, written into its folder (see docker::Generator).

#include <string>

#include "core/error.hpp"

namespace tavrik::app {

class ServerEngine;

// Writes the site's Dockerfile and docker-compose.yml; the database container gets the stack's
// MySQL root password. Errors: GetSite's unchanged, or the first file that cannot be written.
Status GenerateDocker(ServerEngine& engine, const std::string& id);

}  // namespace tavrik::app
