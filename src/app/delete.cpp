// Site deletion: everything provisioned for a site goes, and its files only when they live in
// our own sites directory.

#include <filesystem>

#include "app/engine.hpp"
#include "core/strings.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

std::string cleaned(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

}  // namespace

bool isInsideSitesDir(const std::string& sitePath, const std::string& sitesDir, bool ignoreCase) {
  std::string site = cleaned(fs::path(sitePath));
  std::string sites =
      cleaned(fs::path(sitesDir)) + static_cast<char>(fs::path::preferred_separator);
  if (site.size() <= sites.size()) return false;
  std::string_view head(site.data(), sites.size());
  return ignoreCase ? strings::equalFold(head, sites) : head == sites;
}

Status ServerEngine::DeleteSite(const std::string& id) {
  auto sites = store_->GetSites();
  if (!sites) return fail(sites.error());
  const domain::Site* found = nullptr;
  for (const auto& s : *sites) {
    if (s.ID == id || s.Name == id || s.Domain == id) {
      found = &s;
      break;
    }
  }
  if (!found) return fail("site not found");

  (void)nginxGen_->DeleteVHost(found->Domain);
  (void)hostsMgr_->RemoveDomain(found->Domain);
  (void)sslMgr_->DeleteCert(found->Domain);
  (void)servicesMgr_->DropDatabase(found->Name);
  (void)servicesMgr_->ReloadNginx();

  if (!found->Path.empty() && isInsideSitesDir(found->Path, (fs::path(baseDir_) / "sites").string(),
                                               platform::fileNamesIgnoreCase())) {
    std::error_code ec;
    fs::remove_all(fs::path(found->Path), ec);  // whatever could be removed is gone
  }
  return store_->DeleteSite(found->ID);
}

}  // namespace tavrik::app
