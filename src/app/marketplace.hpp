#pragma once
// Site creation from a marketplace template: an ordinary site of the template's framework, the
// template's files laid over it, then the framework toolkit's bootstrap that installs, migrates
// and seeds it. Only the site creation can fail the launch; a failed bootstrap is reported on
// standard output and the created site is returned. Runs on the caller's thread; WordPress's
// bootstrap runs there too, while a Laravel kit's waits for Composer's packages as a background
// task of the engine, so the launch answers as soon as the site is up.

#include <functional>
#include <ostream>
#include <string>

#include "app/create.hpp"
#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::app {

class ServerEngine;

// The steps of a launch, so that the order and the failure rules can be tested without a stack.
struct TemplateLaunchSteps {
  std::function<Result<domain::Site>(const CreateSiteRequest&)> createSite;
  // template id, site directory, site name, domain
  std::function<Status(const std::string&, const std::string&, const std::string&,
                       const std::string&)>
      provision;
  // site directory, template id, title, URL
  std::function<Status(const std::string&, const std::string&, const std::string&,
                       const std::string&)>
      bootstrapWordPress;
  std::function<Status(const std::string&)> bootstrapLaravel;  // site directory
};

// "wordpress" for ids starting with "wp-", "laravel" for "lv-", "custom" for anything else.
domain::SiteFramework templateFramework(const std::string& templateID);

// Runs a launch through `steps`; a bootstrap failure is a console line, not an error.
Result<domain::Site> launchTemplate(const TemplateLaunchSteps& steps, const std::string& templateID,
                                    const std::string& name, const std::string& phpVersion);

// How a launch reports. `update` hears the site creation's steps and then a Laravel kit's
// ("packages", "migrate", "seed"); `ended` is called once after a launch that made its site, when
// nothing of it runs any more (at once, or when a kit's bootstrap has ended), with the
// bootstrap's error when it failed. Either may be empty.
struct LaunchProgress {
  ProgressFunc update;
  std::function<void(const Status&)> ended;
};

// Starts a Laravel kit's bootstrap for the site in `dir` as a task of the engine's owner: it runs
// once Composer's packages arrive, logs its progress and result into the site's
// storage/logs/niche-bootstrap.log, and stops when the site's record is deleted or the server
// stops. "the server is stopping" when no task can start any more (`ended` hears it too).
Status startLaravelKit(ServerEngine& engine, const std::string& dir,
                       const LaunchProgress& progress = {});

// A launch on the engine's own site creation, template engine and toolkits; the site is named
// `name` on "<name>.test" with PHP `phpVersion` ("8.3" when empty). The only error is the site
// creation's. A Laravel kit's creation reports up to 80 %, its bootstrap the rest.
Result<domain::Site> CreateFromTemplate(ServerEngine& engine, const std::string& templateID,
                                        const std::string& name, const std::string& phpVersion,
                                        const LaunchProgress& progress = {});

}  // namespace tavrik::app
