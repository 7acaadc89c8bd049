/*
 * Looks up the site and has docker::Generator, given the stack's MySQL root password, write its
 * Docker files.
 */
#include "app/docker.hpp"

#include "app/engine.hpp"
#include "docker/generator.hpp"

namespace tavrik::app {

Status GenerateDocker(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return docker::Generator(engine.services().MySQLRootPassword()).Generate(*site);
}

}  // namespace tavrik::app
