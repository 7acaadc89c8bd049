#pragma once
// The request that creates a site: the body of POST /api/sites, also used by marketplace
// creation and staging clones.

#include <functional>
#include <string>

#include "core/error.hpp"
#include "domain/json.hpp"
#include "domain/records.hpp"
#include "installers/common.hpp"

namespace tavrik::app {

struct CreateSiteRequest {
  std::string Name;
  std::string Domain;      // empty: Name + ".test"
  std::string PHPVersion;  // empty: "8.3"
  domain::SiteFramework Framework;
  std::string CustomPath;     // empty: <base>/sites/<Name>
  std::string ProgressToken;  // read by the sites route only
  // A WordPress site: finish WordPress's install as part of the creation (title, the "admin"
  // user with a generated password, the https:// address). The API's default is on.
  bool FinishWordPress = false;
  std::string SiteTitle;  // empty: the name
};

// The key under which the store keeps a site's WordPress administrator password.
std::string wordPressPasswordKey(const std::string& siteID);

// Reads the JSON form ("name", "domain", "php_version", "framework", "custom_path",
// "progress_token", "finish_install" (true when absent), "site_title"); unknown keys are
// ignored, a value of the wrong type is an error.
Result<CreateSiteRequest> parseCreateSiteRequest(std::string_view body);
domain::ordered_json toJson(const CreateSiteRequest& r);

// Progress of a creation: stage, message, percent 0-100. Called on the creating thread.
using ProgressFunc = installers::ProgressFunc;

// The name must be usable as one directory name and the domain must be a host name whose labels
// neither begin nor end with a hyphen. The error names what is wrong. The engine's
// CheckNewSite adds the rules of the later steps.
Status checkSiteInput(const std::string& name, const std::string& domain);

}  // namespace tavrik::app
