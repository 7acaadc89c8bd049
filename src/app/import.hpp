#pragma once
// Git import: a remote repository cloned into the sites directory and provisioned as a served
// site (database, .env for Laravel, certificate, hosts entry, PHP pool, virtual host, record),
// with `composer install` left running in the background. Runs on the caller's thread; only the
// Composer run outlives it.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::app {

class ServerEngine;

// How long a clone may take before it is ended.
inline constexpr std::chrono::seconds kCloneTimeout{600};
// Where the Git-not-found message sends Windows users.
inline constexpr char kGitForWindowsURL[] = "https://git-scm.com/download/win";

// Clones `url` into "sites/<name>" and provisions the site. `name` empty: derived from the URL;
// `phpVersion` empty: "8.3". Refused before Git runs: an empty URL or one beginning with "-", a
// name that is not one directory name or whose domain is not a host name, an existing target
// ("directory already exists: <dir>"; a folder an earlier, unfinished import of the name left is
// taken away first). Git runs as a member of the engine's job, so it ends with the server.
// Errors: "git clone failed: ..." and the publication's (see ServerEngine::Publish); nothing is
// left behind.
Result<domain::Site> ImportGitHub(ServerEngine& engine, const std::string& url,
                                  const std::string& name, const std::string& phpVersion);

// The suffix of the marker files in "<base>/data/imports": "<name>.folder" holds the folder an
// import of <name> made, from just before it is made until the import completes.
inline constexpr char kImportMarkerSuffix[] = ".folder";

// Takes away the folders that imports cut short left (those of markers whose folder lies inside
// the sites directory and no record uses), with their markers; prints one line for each.
void CleanUnfinishedImports(ServerEngine& engine);

// The site name for an import: the given name, else the URL's last path segment without ".git"
// ("imported-app" when that is empty); spaces become "-" and letters lower case.
std::string importSiteName(const std::string& url, const std::string& name);

// The Git program: "git" on the search path, else (where they are absolute paths, that is on
// Windows) GitHub Desktop's Git under LOCALAPPDATA, then the usual Git for Windows locations;
// the bare name "git" when none exists.
std::string resolveGitPath();

// The places looked at after the search path, in order: GitHub Desktop's
// "GitHubDesktop\app-*\resources\app\git\cmd\git.exe" under `localAppData` (when set) for each
// of `desktopApps` (the "app-*" directory names, taken in plain character order), then the
// Program Files locations. Text only; resolveGitPath checks which exist.
std::vector<std::string> gitCandidates(const std::string& localAppData,
                                       std::vector<std::string> desktopApps);

}  // namespace tavrik::app
