/*
 * Supplies the Environment hooks, each falling back to the local clock, a generated ID or the
 * console when unset, and runs a site's publication against a SiteBackend. publishSite calls the
 * backend steps in a fixed order and sends progress to the optional callback. Each result passes
 * through the step lambda, which asks endsPublication whether a failure stops the run or only
 * earns a warning printed through env.Print. The Site record is filled in once the pool has
 * started, and it is what the vhost, apply and store steps receive.
 */
#include "app/pipeline.hpp"

#include "app/engine.hpp"
#include "core/console.hpp"

namespace tavrik::app {

// Tests set now and newID to get a fixed time and ID; unset hooks use the real clock and
// generator.
domain::Time Environment::Now() const { return now ? now() : domain::Time::nowLocal(); }

std::string Environment::NewID() const { return newID ? newID() : generateID(); }

void Environment::Print(std::string_view line) const {
  if (print) {
    print(line);
  } else {
    console::line(std::string(line));
  }
}

std::string_view stepName(PublishStep step) {
  switch (step) {
    case PublishStep::kDatabase:
      return "database";
    case PublishStep::kInstall:
      return "installer";
    case PublishStep::kCertificate:
      return "certificate";
    case PublishStep::kHosts:
      return "hosts entry";
    case PublishStep::kPool:
      return "PHP pool";
    case PublishStep::kVHost:
      return "nginx config";
    case PublishStep::kApply:
      return "nginx reload";
    case PublishStep::kStore:
      return "store";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "step";
}

bool endsPublication(PublishStep step) {
  return step == PublishStep::kPool || step == PublishStep::kVHost || step == PublishStep::kApply ||
         step == PublishStep::kStore;
}

Result<domain::Site> publishSite(const Environment& env, SiteBackend& backend,
                                 const Publication& pub, const installers::ProgressFunc& progress) {
  auto report = [&](const std::string& stage, const std::string& message, int percent) {
    if (progress) progress(stage, message, percent);
  };
  // The error that ends the publication, or nothing when the step may fail.
  auto step = [&](PublishStep which, const Status& st) -> Status {
    if (st) return {};
    if (endsPublication(which)) return st;
    // With pub.tag "CREATE" and name "api", a failed database gives "⚠️  [CREATE] api: database
    // failed (ignored): database broke".
    env.Print("⚠️  [" + std::string(pub.tag) + "] " + pub.name + ": " +
              std::string(stepName(which)) + " failed (ignored): " + st.error().message);
    return {};
  };

  report("database", "Creating MySQL database '" + pub.name + "'...", 20);
  Status database = backend.CreateDatabase(pub.name);
  // Read before step runs, because step turns an ignored failure into an empty Status and the
  // outcome would be lost.
  const bool databaseMade = database.has_value();
  (void)step(PublishStep::kDatabase, database);
  // An empty install function means no installer runs and no installer warning can appear.
  if (pub.install) (void)step(PublishStep::kInstall, pub.install());

  report("ssl", "Generating local SSL certificate for " + pub.domain + "...", 62);
  (void)step(PublishStep::kCertificate, backend.GenerateCert(pub.domain));

  report("hosts", "Adding " + pub.domain + " to the Windows hosts file...", 72);
  (void)step(PublishStep::kHosts, backend.AddHostsEntry(pub.domain));

  report("php", "Starting PHP-FPM pool for the site...", 80);
  if (auto st = step(PublishStep::kPool, backend.StartPool(pub.phpVersion, pub.port)); !st)
    return fail(wrap("failed to start the PHP pool: ", st.error()));

  domain::Site site;
  site.ID = env.NewID();
  site.Name = pub.name;
  site.Domain = pub.domain;
  site.Path = pub.dir;
  site.PublicDir = pub.publicDir;
  site.PHPVersion = pub.phpVersion;
  site.SSLEnabled = true;
  site.Framework = pub.framework;
  site.CreatedAt = env.Now();
  site.UpdatedAt = env.Now();

  if (auto st = step(PublishStep::kVHost, backend.WriteVHost(pub.port, site)); !st)
    return fail(wrap("failed to generate nginx config: ", st.error()));

  report("nginx", "Writing nginx vhost and reloading...", 90);
  // A vhost nginx refuses is set aside, so that it never takes the other sites down.
  if (auto st = step(PublishStep::kApply, backend.ApplyVHost(site)); !st) return fail(st.error());

  if (auto st = step(PublishStep::kStore, backend.SaveSite(site)); !st)
    return fail(wrap("failed to save site: ", st.error()));
  // Only a database that was made is listed, once its site is stored.
  if (databaseMade) (void)step(PublishStep::kDatabase, backend.RecordDatabase(site));

  // Reached only past every ending step, so a failed publication never reports 100 percent.
  report("done", "Site " + pub.domain + " created successfully!", 100);
  return site;
}

}  // namespace tavrik::app
