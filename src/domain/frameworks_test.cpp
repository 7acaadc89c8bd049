/*
 * Checks the framework table through its lookups: exact, case-sensitive ids with a fallback to the
 * custom entry, each entry's public directory, installer and try-files rule, template-name
 * prefixes, and the table's shape.
 */
#include "domain/frameworks.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavrik::domain {
namespace {

// Unknown, empty and wrongly cased ids all reach the custom entry through frameworkOrCustom, while
// findFramework returns nullptr for them, so the fallback lives only in frameworkOrCustom.
TEST(Frameworks, CreationLooksUpTheIdExactlyAndFallsBackToTheCustomSite) {
  struct Case {
    std::string id;
    std::string expected;
    std::string publicDir;
    InstallerKind installer;
  } cases[] = {
      {"wordpress", "wordpress", "", InstallerKind::kWordPress},
      {"laravel", "laravel", "public", InstallerKind::kLaravel},
      {"symfony", "symfony", "public", InstallerKind::kSymfony},
      {"codeigniter", "codeigniter", "public", InstallerKind::kCodeIgniter},
      {"drupal", "drupal", "web", InstallerKind::kDrupal},
      {"joomla", "joomla", "", InstallerKind::kJoomla},
      {"cakephp", "cakephp", "webroot", InstallerKind::kCakePHP},
      {"custom", "custom", "", InstallerKind::kCustom},
      {"", "custom", "", InstallerKind::kCustom},
      {"rails", "custom", "", InstallerKind::kCustom},
      {"Laravel", "custom", "", InstallerKind::kCustom},  // case matters
  };
  for (const auto& c : cases) {
    const Framework& f = frameworkOrCustom(c.id);
    EXPECT_EQ(f.id, c.expected) << c.id;
    EXPECT_EQ(f.publicDir, c.publicDir) << c.id;
    EXPECT_EQ(f.installer, c.installer) << c.id;
  }
  EXPECT_EQ(findFramework("rails"), nullptr);
  EXPECT_EQ(findFramework("Laravel"), nullptr);
}

TEST(Frameworks, RoutingRules) {
  EXPECT_EQ(frameworkOrCustom("wordpress").tryFiles, "$uri $uri/ /index.php?$args");
  EXPECT_EQ(frameworkOrCustom("symfony").tryFiles, "$uri /index.php$is_args$args");
  // The unknown id "x" checks that the custom fallback carries the query-string rule too.
  for (const char* id : {"laravel", "drupal", "joomla", "cakephp", "codeigniter", "custom", "x"})
    EXPECT_EQ(frameworkOrCustom(id).tryFiles, "$uri $uri/ /index.php?$query_string") << id;
}

// lvx shares its first letters with lv-saas yet gets custom, so a template name must match more
// than those letters.
TEST(Frameworks, TemplatePrefixesChooseTheFramework) {
  EXPECT_EQ(frameworkForTemplate("wp-bakery").id, "wordpress");
  EXPECT_EQ(frameworkForTemplate("lv-saas").id, "laravel");
  EXPECT_EQ(frameworkForTemplate("lvx").id, "custom");
  EXPECT_EQ(frameworkForTemplate("").id, "custom");
}

TEST(Frameworks, IdsAreUniqueAndTheCustomSiteIsLast) {
  std::set<std::string_view> ids;
  // insert reports false for an id already in the set, and the streamed id names the duplicate.
  for (const Framework& f : frameworks()) EXPECT_TRUE(ids.insert(f.id).second) << f.id;
  EXPECT_EQ(frameworks().back().id, "custom");
}

}  // namespace
}  // namespace tavrik::domain
