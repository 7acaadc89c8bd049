#pragma once
// Opening a site on the developer's desktop: its folder in the file manager, or a console in its
// folder with the stack's PHP and tools first on the search path. Both return once the program
// has started, without waiting for it.

#include <string>

#include "core/error.hpp"

namespace tavrik::app {

class ServerEngine;

// Errors: GetSite's unchanged, or the start error of the file manager.
Status OpenSiteFolder(ServerEngine& engine, const std::string& id);

// Errors: GetSite's unchanged, or the start error of the console.
Status OpenSiteTerminal(ServerEngine& engine, const std::string& id);

}  // namespace tavrik::app
