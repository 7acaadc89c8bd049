#pragma once
// What the engine asks of the world, in one place that tests replace: the programs it runs to
// completion, the clock, new identifiers, its console, and the stack effects of publishing a site
// (database, certificate, hosts entry, PHP pool, vhost, store). Unset members mean the real ones.
// Every member must be safe to call from any thread and outlive the engine.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "domain/records.hpp"
#include "platform/process.hpp"

namespace tavrik::app {

class SiteBackend;
class SnapshotDatabase;

struct Environment {
  // Runs mysql, nginx -t and -s, mkcert and the elevated hosts copy; nullptr: the real programs.
  platform::Runner* runner = nullptr;
  std::function<domain::Time()> now;                 // the local time
  std::function<std::string()> newID;                // a site's identifier
  std::function<void(std::string_view line)> print;  // one console line
  // What publishing a site does to the stack; null: the engine's own managers.
  std::shared_ptr<SiteBackend> backend;
  // The database side of snapshots and restores; null: the stack's MySQL server.
  std::shared_ptr<SnapshotDatabase> snapshotDatabase;

  domain::Time Now() const;
  std::string NewID() const;
  void Print(std::string_view line) const;
};

}  // namespace tavrik::app
