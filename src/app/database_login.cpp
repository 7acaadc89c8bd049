/*
 * Looks up a site's database login, renders the database manager's sign-in page from an embedded
 * template, and keeps a mutex-guarded table of short-lived one-time tickets, each standing for one
 * login. Issue adds a ticket and sweeps out expired ones. Redeem removes the ticket before it
 * checks the expiry, so a ticket is used up even when it arrives too late.
 */
#include "app/database_login.hpp"

#include "app/engine.hpp"
#include "core/random.hpp"
#include "text/template.hpp"

namespace tavrik::app {

Result<SiteDatabase> SiteDatabaseOf(const ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return SiteDatabase{site->Name, "root", engine.services().MySQLRootPassword(), "127.0.0.1", 3306};
}

Result<std::string> renderDatabaseSignInPage(const std::string& api) {
  auto source = text::embedded("app/database-sign-in.php");
  if (!source) return fail(source.error());
  return text::render("database-sign-in.php", *source, {{"Exchange", api + "/api/db-login"}});
}

std::string LoginTickets::Issue(const SiteDatabase& db, Clock::time_point now) {
  // 32 random bytes give the 64 hex digits that the sign-in page's form check expects.
  std::string ticket = random::toHex(secureRandomBytes(32));
  std::lock_guard lock(mu_);
  // Expired tickets go as new ones come, so the table stays small.
  std::erase_if(tickets_, [&](const auto& t) { return t.second.expires <= now; });
  tickets_[ticket] = Ticket{db, now + kLifetime};
  return ticket;
}

std::optional<SiteDatabase> LoginTickets::Redeem(const std::string& ticket, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return std::nullopt;
  Ticket t = std::move(it->second);
  tickets_.erase(it);
  if (t.expires <= now) return std::nullopt;
  return t.db;
}

}  // namespace tavrik::app
