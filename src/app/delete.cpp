// Site deletion: everything provisioned for a site goes, and its files only when they live in
// our own sites directory.

#include <filesystem>

#include "app/engine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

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
  // A database that could not be dropped is still there, and stays listed.
  if (servicesMgr_->DropDatabase(found->Name)) (void)store_->DeleteDatabase(found->Name);
  (void)servicesMgr_->WithdrawVHost(nginxGen_->vhostPath(found->Domain));

  // Letter case is ignored only where the file system ignores it: on a case-sensitive one,
  // ".../Sites/x" is another directory, whose files are not ours to remove.
  const bool ignoreCase = platform::fileNamesIgnoreCase();
  if (!found->Path.empty() &&
      files::isStrictlyInside(platform::utf8ToPath(found->Path),
                              platform::utf8ToPath(baseDir_) / "sites", ignoreCase)) {
    const fs::path folder = comparableFolder(platform::utf8ToPath(found->Path));
    const domain::Site* sharer = nullptr;
    for (const auto& s : *sites) {
      if (s.ID != found->ID && !s.Path.empty() &&
          files::pathsOverlap(folder, comparableFolder(platform::utf8ToPath(s.Path)), ignoreCase)) {
        sharer = &s;
        break;
      }
    }
    if (sharer) {
      env_.Print("⚠️  [DELETE] " + found->Name + ": folder " + found->Path + " kept, site \"" +
                 sharer->Name + "\" uses " + sharer->Path);
    } else {
      // Whatever could be removed is gone; what stayed is named.
      if (auto st = files::removeTree(platform::utf8ToPath(found->Path)); !st)
        env_.Print("⚠️  [DELETE] " + found->Name + ": folder " + found->Path +
                   " not removed whole: " + st.error().message);
    }
  }
  return store_->DeleteSite(found->ID);
}

}  // namespace tavrik::app
