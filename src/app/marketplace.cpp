// Marketplace launch: create the site, lay the template over it, run the niche bootstrap.

#include "app/marketplace.hpp"

#include <algorithm>
#include <map>

#include "app/engine.hpp"
#include "app/site_state.hpp"
#include "core/console.hpp"
#include "domain/frameworks.hpp"
#include "domain/php.hpp"
#include "marketplace/engine.hpp"
#include "toolkits/laravel.hpp"
#include "toolkits/wordpress.hpp"

namespace tavrik::app {

// Copies the framework id that domain::frameworkForTemplate gives for the template.
domain::SiteFramework templateFramework(const std::string& templateID) {
  return std::string(domain::frameworkForTemplate(templateID).id);
}

// Only createSite's error reaches the caller. The provision result is discarded, and a bootstrap
// failure is printed on the console.
Result<domain::Site> launchTemplate(const TemplateLaunchSteps& steps, const std::string& templateID,
                                    const std::string& name, const std::string& phpVersion) {
  CreateSiteRequest req;
  req.Name = name;
  req.Domain = name + ".test";
  // An empty version becomes the default, "8.3" in the tests.
  req.PHPVersion = domain::phpVersionOrDefault(phpVersion);
  req.Framework = templateFramework(templateID);
  auto site = steps.createSite(req);
  // On a creation failure, no other step runs.
  if (!site) return site;

  // The template's files are a best effort: the site works without them.
  (void)steps.provision(templateID, site->Path, name, site->Domain);

  // Any framework other than these two, such as "custom", gets no bootstrap.
  if (req.Framework == "wordpress") {
    // Sites are served over HTTPS: WordPress must know its address as https://, or the links and
    // assets it writes come out insecure.
    if (auto st = steps.bootstrapWordPress(site->Path, templateID, name, "https://" + site->Domain);
        !st)
      console::line("[MARKETPLACE] niche bootstrap (non-fatal): " + st.error().message);
  } else if (req.Framework == "laravel") {
    // Through CreateFromTemplate, this status only tells whether the kit's task could start; the
    // kit's own outcome goes to `progress.ended`.
    if (auto st = steps.bootstrapLaravel(site->Path); !st)
      console::line("[MARKETPLACE] laravel niche bootstrap (non-fatal): " + st.error().message);
  }
  return site;
}

Status startLaravelKit(ServerEngine& engine, const std::string& dir,
                       const LaunchProgress& progress) {
  // `dir` and `progress` are copied because the task outlives this call. `engine` is held by
  // reference, so it must outlive the task.
  auto bootstrap = [&engine, dir, progress](const std::atomic<bool>& stopping) {
    // The site may be deleted while Composer still runs: the bootstrap then has nothing to do.
    // Nor does it wait once Composer has ended without the packages.
    bool composerFailed = false;
    // The toolkit's wait goes on while this returns true. It returns false when the server stops,
    // the store cannot be read, no site has this path, or Composer failed. The last case is
    // recorded so that the error can be rewritten below.
    auto siteStays = [&] {
      if (stopping) return false;
      auto sites = engine.store().GetSites();
      if (!sites) return false;
      auto site = std::find_if(sites->begin(), sites->end(),
                               [&](const domain::Site& s) { return s.Path == dir; });
      if (site == sites->end()) return false;
      composerFailed = packagesFailed(*site, engine.tasks().Running());
      return !composerFailed;
    };
    auto step = [&](const std::string& stage, const std::string& message) {
      // Stages continue from the creation's 80 %: packages 85, migrate 90, seed 95, and any other
      // stage 80.
      static const std::map<std::string, int> percent{
          {"packages", 85}, {"migrate", 90}, {"seed", 95}};
      auto it = percent.find(stage);
      if (progress.update) progress.update(stage, message, it == percent.end() ? 80 : it->second);
    };
    Status st = toolkits::NewLaravelToolkit(engine.baseDir()).BootstrapNiche(dir, siteStays, step);
    // When the wait ended because Composer failed, its reason replaces the toolkit's error.
    if (!st && composerFailed)
      st = fail("Composer could not install the packages (see storage/logs/composer.log)");
    if (!st)
      engine.env().Print("[MARKETPLACE] laravel niche bootstrap (non-fatal): " +
                         st.error().message);
    else if (progress.update)
      progress.update("done", "The site and the kit's sample data are ready", 100);
    // `ended` is called once, whatever the outcome.
    if (progress.ended) progress.ended(st);
  };
  // When no task can start, `ended` still hears the failure, so a caller waiting on it is not left
  // hanging.
  if (!engine.tasks().Start("laravel kit bootstrap in " + dir, bootstrap)) {
    Status stopping = fail("the server is stopping");
    if (progress.ended) progress.ended(stopping);
    return stopping;
  }
  return {};
}

Result<domain::Site> CreateFromTemplate(ServerEngine& engine, const std::string& templateID,
                                        const std::string& name, const std::string& phpVersion,
                                        const LaunchProgress& progress) {
  const bool kit = templateFramework(templateID) == "laravel";
  ProgressFunc creation = progress.update;
  // Scales the creation's progress to leave room for the kit. For example, 100 becomes 80 and 50
  // becomes 40.
  if (kit && creation)
    creation = [update = progress.update](const std::string& stage, const std::string& message,
                                          int percent) {
      update(stage, message, percent * 80 / 100);
    };
  // The steps hold references to locals; this is sound because launchTemplate runs them before
  // this call returns.
  TemplateLaunchSteps steps{
      .createSite = [&engine, &creation](
                        const CreateSiteRequest& req) { return engine.CreateSite(req, creation); },
      .provision =
          [&engine](const std::string& id, const std::string& dir, const std::string& siteName,
                    const std::string& domain) {
            return marketplace::NewTemplateEngine(engine.baseDir())
                .ProvisionTemplate(id, dir, siteName, domain);
          },
      .bootstrapWordPress =
          [&engine](const std::string& dir, const std::string& id, const std::string& title,
                    const std::string& url) {
            return toolkits::NewWordPressToolkit(engine.baseDir())
                .BootstrapNiche(dir, id, title, url);
          },
      .bootstrapLaravel =
          [&engine, &progress](const std::string& dir) {
            return startLaravelKit(engine, dir, progress);
          },
  };
  auto site = launchTemplate(steps, templateID, name, phpVersion);
  // For a non-kit launch, nothing runs afterwards, so `ended` is called here. A kit's task calls
  // it instead, and a failed creation never calls it.
  if (site && !kit && progress.ended) progress.ended({});
  return site;
}

}  // namespace tavrik::app
