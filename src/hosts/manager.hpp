#pragma once
// Keeps the managed block of the hosts file: the local domains of the sites, each mapped to the
// loopback address, between two marker comments. Lines outside the block are never dropped; the
// file is rewritten in place (never replaced by a rename, since it may be a mount point).
//
// Thread safety: AddDomain and RemoveDomain are serialised by mu_ and may be called from any
// thread. Other programs editing the file at the same moment are not guarded against.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::hosts {

inline constexpr std::string_view kBeginMarker = "# --- BEGIN TAVRIK SERVER MANAGED DOMAINS ---";
inline constexpr std::string_view kEndMarker = "# --- END TAVRIK SERVER MANAGED DOMAINS ---";

// Whether AddDomain takes the domain: not blank, and a host name once lower-cased and trimmed.
// Errors: "domain cannot be empty", "invalid domain \"<d>\": not a host name".
Status CheckDomain(std::string_view domain);

class Manager {
 public:
  // `runner` runs the elevated copy used when the file cannot be written directly; nullptr
  // means the real one. It must outlive the manager.
  explicit Manager(std::filesystem::path hostsPath, platform::Runner* runner = nullptr);

  // Lower-cases and trims the domain. "domain cannot be empty"; refuses anything that is not a
  // host name. Writes nothing when the domain is already there.
  Status AddDomain(std::string_view domain);
  // Drops every entry equal to the lower-cased, trimmed domain; rewrites the file even when
  // nothing matched.
  Status RemoveDomain(std::string_view domain);

  // The domains of the block in file order, duplicates included; empty when the file is missing.
  Result<std::vector<std::string>> readManagedDomains();
  // Rewrites the file with the user's lines and a block holding `domains` (none when empty).
  // When the file cannot be written, the contents go to a temporary file that is copied into
  // place with administrator rights (without prompting); that copy's result is not examined.
  Status writeManagedDomains(const std::vector<std::string>& domains);

 private:
  const std::filesystem::path hostsPath_;
  platform::Runner& runner_;
  std::mutex mu_;  // serialises AddDomain and RemoveDomain
};

inline Manager NewManager(std::filesystem::path hostsPath) { return Manager(std::move(hostsPath)); }

}  // namespace tavrik::hosts
