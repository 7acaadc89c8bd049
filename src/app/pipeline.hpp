#pragma once
// Publishing a site: the one road that site creation, Git import, staging clones and marketplace
// launches take once the site's files are in place. Database, installer, certificate, hosts
// entry, PHP pool, record, vhost, nginx reload, store; the policy (endsPublication) says which
// failures end the sequence, and every other failure is passed over with one console line naming
// the step. Holds no state and no lock; the backend's managers serialise themselves.

#include <functional>
#include <string>
#include <string_view>

#include "app/environment.hpp"
#include "core/error.hpp"
#include "domain/records.hpp"
#include "installers/common.hpp"

namespace tavrik::app {

enum class PublishStep { kDatabase, kInstall, kCertificate, kHosts, kPool, kVHost, kApply, kStore };

// "database", "installer", "certificate", "hosts entry", "PHP pool", "nginx config",
// "nginx reload", "store".
std::string_view stepName(PublishStep step);

// Whether a failure of `step` ends the publication: starting its PHP pool, writing the vhost,
// putting it into service and storing the record do, since without them the site is not served
// or not kept; every other step's failure is logged and passed over.
bool endsPublication(PublishStep step);

// The stack effects of a publication, one call per step. The engine's own runs its managers;
// tests give fakes.
class SiteBackend {
 public:
  virtual ~SiteBackend() = default;
  virtual Status CreateDatabase(const std::string& name) = 0;
  virtual Status GenerateCert(const std::string& domain) = 0;
  virtual Status AddHostsEntry(const std::string& domain) = 0;
  virtual Status StartPool(const std::string& phpVersion, int port) = 0;
  virtual Status WriteVHost(int port, const domain::Site& site) = 0;
  virtual Status ApplyVHost(const domain::Site& site) = 0;
  virtual Status SaveSite(const domain::Site& site) = 0;
  // Lists the database a stored site's publication made, with the store's databases.
  virtual Status RecordDatabase(const domain::Site& site) = 0;
  // Takes back what the steps made for a new site whose publication ended: its vhost, hosts
  // entry, certificate and database. Failures are passed over.
  virtual void Withdraw(const std::string& name, const std::string& domain) = 0;
};

struct Publication {
  std::string name;        // also the database's name
  std::string domain;      // lower case
  std::string dir;         // the site's folder, already made
  std::string phpVersion;  // the effective label
  int port = 0;            // its pool's port
  domain::SiteFramework framework;
  std::string publicDir;
  // Lays the framework's files down; its failure is passed over. May be empty.
  std::function<Status()> install;
  std::string_view tag = "CREATE";  // names the operation in console lines
};

// Runs the steps in order and returns the stored record. Errors: "failed to start the PHP pool:
// ...", "failed to generate nginx config: ...", nginx's refusal of the vhost or its failure to
// serve it (nginx missing, another program on its ports), "failed to save site: ...". Progress
// reports go to `progress` when given, on this thread; the installer reports between 20 and 62
// percent.
Result<domain::Site> publishSite(const Environment& env, SiteBackend& backend,
                                 const Publication& pub,
                                 const installers::ProgressFunc& progress = nullptr);

}  // namespace tavrik::app
