#pragma once
// A site's database as the dashboard shows it, and one-time tickets that sign the database
// manager in without the password ever being part of an address: the dashboard asks for a
// ticket, opens the manager's sign-in page with it, and that page exchanges the ticket with the
// daemon (a POST from the same machine) for the login, which it hands to the manager in a form.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace tavrik::app {

class ServerEngine;

struct SiteDatabase {
  std::string name, username, password, host;
  int port = 0;
};

// The database of the site found by ID or name ("site '<id>' not found"): its name is the site's,
// on the local server as root with the MySQL root password, the way every site is configured.
Result<SiteDatabase> SiteDatabaseOf(const ServerEngine& engine, const std::string& id);

// The sign-in page of the database manager, beside it in its folder, written at every start.
inline constexpr const char* kDatabaseSignInPage = "tavrik-sign-in.php";
// The page's text; `api` is where it exchanges the ticket ("http://127.0.0.1:48120").
Result<std::string> renderDatabaseSignInPage(const std::string& api);

// Thread safety: every operation may be called from any thread; mu_ guards the tickets.
class LoginTickets {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{60};

  // A new ticket (64 hex digits) for `db`, good once within kLifetime of `now`.
  std::string Issue(const SiteDatabase& db, Clock::time_point now = Clock::now());
  // The login the ticket stands for, once; nothing when it is unknown, used or expired.
  std::optional<SiteDatabase> Redeem(const std::string& ticket,
                                     Clock::time_point now = Clock::now());

 private:
  struct Ticket {
    SiteDatabase db;
    Clock::time_point expires;
  };
  std::mutex mu_;
  std::map<std::string, Ticket> tickets_;  // guarded by mu_
};

}  // namespace tavrik::app
