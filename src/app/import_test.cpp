/*
 * Checks importSiteName and gitCandidates as plain text functions, with no engine, process or file
 * system involved.
 */
#include "app/import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavrik;

namespace {

// Traces: "Shop App.git" loses ".git", keeps its last segment "Shop App", and becomes "shop-app".
// A trailing slash, or a bare ".git", leaves an empty last segment, which gives "imported-app".
// "git" has no ".git" suffix, so it stays "git". A given name such as "My Blog" ignores the URL
// and becomes "my-blog".
TEST(ImportSiteName, GivenOrDerivedFromTheURL) {
  const struct {
    const char* url;
    const char* name;
    const char* want;
  } cases[] = {
      {"https://example.org/team/Shop App.git", "", "shop-app"},
      {"https://example.org/team/shop.git", "", "shop"},
      {"https://example.org/team/shop", "", "shop"},
      {"https://example.org/team/", "", "imported-app"},
      {"https://example.org/team/.git", "", "imported-app"},
      {".git", "", "imported-app"},
      {"git", "", "git"},
      {"https://example.org/x.git", "My Blog", "my-blog"},
      {"", "", "imported-app"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::importSiteName(c.url, c.name), c.want) << c.url << " / " << c.name;
}

// A plain sort puts "app-3.10.0" before "app-3.9.0" because '1' sorts before '9', so this is
// character order, not version order. An empty LOCALAPPDATA drops every desktop entry, leaving
// only the three Program Files paths.
TEST(ResolveGitPath, DesktopAppsInPlainCharacterOrderThenProgramFiles) {
  EXPECT_EQ(app::gitCandidates("C:\\Users\\dev\\AppData\\Local", {"app-3.9.0", "app-3.10.0"}),
            (std::vector<std::string>{
                "C:\\Users\\dev\\AppData\\Local\\GitHubDesktop\\app-3.10.0\\resources\\app\\git\\"
                "cmd\\git.exe",
                "C:\\Users\\dev\\AppData\\Local\\GitHubDesktop\\app-3.9.0\\resources\\app\\git\\"
                "cmd\\git.exe",
                "C:\\Program Files\\Git\\cmd\\git.exe",
                "C:\\Program Files\\Git\\bin\\git.exe",
                "C:\\Program Files (x86)\\Git\\cmd\\git.exe",
            }));
  EXPECT_EQ(app::gitCandidates("", {"app-1.0.0"}).size(), 3u);
}

}  // namespace
