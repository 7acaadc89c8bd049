/*
 * Hands out claims on lower-cased site names under mu_, and frees each name when the Claim holding
 * it is destroyed.
 */
#include "app/claims.hpp"

#include "core/strings.hpp"

namespace tavrik::app {

CreationClaims::Claim::~Claim() {
  // A moved-from claim has a null owner, so only its last holder releases the name.
  if (owner_) owner_->release(key_);
}

Result<CreationClaims::Claim> CreationClaims::Take(const std::string& name) {
  std::string key = strings::toLower(name);
  std::lock_guard lock(mu_);
  if (!names_.insert(key).second)
    return fail("site name \"" + name + "\" is already being created");
  return Claim(this, std::move(key));
}

void CreationClaims::release(const std::string& key) {
  std::lock_guard lock(mu_);
  names_.erase(key);
}

}  // namespace tavrik::app
