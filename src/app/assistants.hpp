#pragma once
// The assistant operations on a site: Laravel module scaffolding written into the site, and the
// code review of its .env and composer.json. Any thread may call them.

#include <string>
#include <vector>

#include "ai/wavespeed.hpp"
#include "core/error.hpp"

namespace tavrik::app {

class ServerEngine;

// Generates a module for the prompt, with `siteId` as the project name. When a site has that ID
// or name, each file is written under its directory (parents made as needed), but a file that is
// already there is left as it is, and a path that would leave the directory is not written;
// write failures are passed over. The answer always carries every generated file.
Result<ai::GeneratedProject> AIGenerateLaravel(ServerEngine& engine, const std::string& siteId,
                                               const std::string& prompt);

// The review of the site's directory; fails only when the site is not found.
Result<std::vector<ai::CodeReviewIssue>> AIReviewCode(ServerEngine& engine,
                                                      const std::string& siteId);

}  // namespace tavrik::app
