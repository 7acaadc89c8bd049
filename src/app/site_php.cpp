/*
 * Lists what each PHP label of the runtime table runs, and moves a site to another label's pool.
 * ChangeSitePHP checks the label against the pool table, starts that pool, then writes and applies
 * the site's vhost for the pool's port, and finally saves the site. A failure while applying or
 * saving puts the old vhost back.
 */
#include "app/site_php.hpp"

#include "app/engine.hpp"
#include "domain/php.hpp"

namespace tavrik::app {

std::vector<PHPLabel> PHPLabels(const ServerEngine& engine) {
  const auto& runtimes = engine.services().phpRuntimes();
  const auto stackProgram = engine.services().paths().phpCgi();
  std::vector<PHPLabel> out;
  for (const process::PHPRuntime& rt : runtimes.all()) {
    const auto program = runtimes.Binary(rt);
    // ownProgram is true only when the label resolves to a php-cgi other than the stack's; an
    // empty path counts as not its own.
    out.push_back({rt.label, rt.port, runtimes.Version(rt),
                   !program.empty() && program != stackProgram, rt.withStack});
  }
  return out;
}

Result<domain::Site> ServerEngine::ChangeSitePHP(const std::string& id, const std::string& label) {
  const auto& table = domain::phpPoolTable();
  if (!table.contains(label)) {
    std::string known;
    for (const auto& [l, port] : table) known += (known.empty() ? "" : ", ") + l;
    return fail("unknown PHP version \"" + label + "\"; choose one of " + known);
  }
  auto found = GetSite(id);
  if (!found) return fail(found.error());
  const domain::Site before = *found;
  // When the site already runs on that label, the record comes back unchanged and no pool is
  // started or vhost rewritten.
  if (before.PHPVersion == label) return before;
  domain::Site site = before;
  site.PHPVersion = label;
  const int port = PoolPort(label);
  if (auto st = backend_->StartPool(label, port); !st)
    return fail(wrap("failed to start the PHP pool: ", st.error()));
  if (auto st = backend_->WriteVHost(port, site); !st)
    return fail(wrap("failed to generate nginx config: ", st.error()));
  // Whatever stops the move leaves the site on its old pool, its vhost written back as it was.
  auto restore = [&](Error why) -> Result<domain::Site> {
    // The old vhost is applied again only when rewriting it succeeded; either way the error that
    // stopped the move is returned.
    if (backend_->WriteVHost(PoolPort(before.PHPVersion), before))
      (void)backend_->ApplyVHost(before);
    return fail(std::move(why));
  };
  if (auto st = backend_->ApplyVHost(site); !st) return restore(st.error());
  if (auto st = backend_->SaveSite(site); !st)
    return restore(wrap("failed to save site: ", st.error()));
  env_.Print("✅ [PHP] " + site.Domain + " now runs on the PHP " + label + " pool (port " +
             std::to_string(port) + ")");
  return site;
}

}  // namespace tavrik::app
