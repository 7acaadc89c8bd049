#pragma once
// Whether a site is ready to use, as far as its packages tell: a site whose folder asks for
// Composer's packages (a composer.json) is ready only once they are there (vendor/autoload.php).
// Read from the site's folder and the engine's running tasks at every call, so it holds across
// restarts and never goes stale. Pure reads; any thread may call it.

#include <string>
#include <string_view>
#include <vector>

#include "domain/records.hpp"

namespace tavrik::app {

inline constexpr char kSiteReady[] = "ready";
inline constexpr char kSiteInstalling[] = "installing";
inline constexpr char kSiteFailed[] = "failed";

struct SiteState {
  std::string state;   // kSiteReady, kSiteInstalling or kSiteFailed
  std::string detail;  // a sentence for a person; for a failure, Composer's last lines follow
  bool operator==(const SiteState&) const = default;
};

// `running` is the names of the engine's running tasks: background work on a site is named
// "<what> in <site folder>". Installing while such a task runs for the site's folder; else failed
// when the packages are missing (with the last lines of storage/logs/composer.log when Composer
// left one); else ready.
SiteState siteState(const domain::Site& site, const std::vector<std::string>& running);

// Composer ran for the site and ended without its packages: no task installs them, its log is in
// storage/logs/composer.log, and vendor/autoload.php is missing. Work that waits for the packages
// stops waiting then.
bool packagesFailed(const domain::Site& site, const std::vector<std::string>& running);

// The last `count` lines of `text` that hold more than white space, joined by line feeds.
std::string lastLines(std::string_view text, size_t count);

}  // namespace tavrik::app
