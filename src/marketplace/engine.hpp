#pragma once
// The marketplace: a fixed catalogue of six site templates and the generators that lay a
// template's files over a freshly created WordPress or Laravel site. The engine keeps only the
// base directory; every operation works on its arguments and on fixed tables, so any number of
// request threads may call it at once.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "domain/json.hpp"
#include "domain/records.hpp"

namespace tavrik::marketplace {

// One catalogue entry, as the dashboard receives it.
struct ProjectTemplate {
  std::string ID;
  std::string Name;
  std::string Description;
  domain::SiteFramework Framework;  // "wordpress" or "laravel"
  std::string Category;             // "WordPress" or "Laravel"
  std::string Icon;
  std::vector<std::string> Tags;
  std::vector<std::string> Features;
};

// Keys "id", "name", "description", "framework", "category", "icon", "tags", "features".
domain::ordered_json toJson(const ProjectTemplate& t);

class TemplateEngine {
 public:
  explicit TemplateEngine(std::string baseDir) : baseDir_(std::move(baseDir)) {}

  // The six templates, WordPress first, in catalogue order; a fresh copy on every call.
  std::vector<ProjectTemplate> ListTemplates() const;

  // Writes the files of template `id` into `siteDir` (created when missing). An id outside the
  // catalogue (letter case counts) writes nothing and is not an error. The first failure of the
  // generator is returned as it is; files written before it stay. Themes ignore `domain`.
  Status ProvisionTemplate(const std::string& id, const std::string& siteDir,
                           const std::string& siteName, const std::string& domain) const;

  // The WordPress theme of a niche id, in <siteDir>/wp-content/themes/<slug>.
  Status provisionWPTheme(const std::string& siteDir, const std::string& id,
                          const std::string& siteName) const;
  // The Laravel kit `kitId`; "unknown laravel kit \"<id>\"" when there is none.
  Status provisionLaravelKit(const std::string& siteDir, const std::string& kitId,
                             const std::string& siteName, const std::string& domain) const;

  const std::string& baseDir() const { return baseDir_; }

 private:
  std::string baseDir_;
};

TemplateEngine NewTemplateEngine(std::string baseDir);

}  // namespace tavrik::marketplace
