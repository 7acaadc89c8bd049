/*
 * A table-driven test of Detect. Each case builds its file tree in a fresh temporary directory and
 * compares the whole result. The cases cover marker precedence, composer.json parsing edge cases
 * and the folder-name fallback. A second test gives a directory that does not exist.
 */
#include "ai/detector.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

struct Entry {
  // A trailing "/" makes an empty directory. Any other path becomes a file holding content.
  const char* path;  // ends with "/" for a directory
  const char* content = "";
};

struct Case {
  const char* what;
  std::vector<Entry> tree;
  ai::DetectionResult want;
};

// The PHP version "8.3" is written out here, so a change to the default version makes these cases
// fail.
ai::DetectionResult known(const char* fw, const char* pub, const char* msg) {
  return {fw, pub, "8.3", true, msg};
}
ai::DetectionResult fallback(const char* fw, const char* pub) {
  return {fw, pub, "8.3", false, ""};
}

const char kLaravelMsg[] = "Laravel application detected. Run 'php artisan migrate' after setup.";

// Some composer matches expect an empty message while cakephp expects one. This checks that each
// framework's own composer message is copied unchanged.
TEST(ProjectDetector, RulesInOrder) {
  const Case cases[] = {
      {"artisan", {{"artisan"}}, known("laravel", "public", kLaravelMsg)},
      {"artisan as a directory", {{"artisan/"}}, known("laravel", "public", kLaravelMsg)},
      {"laravel beats wordpress",
       {{"artisan"}, {"wp-content/"}},
       known("laravel", "public", kLaravelMsg)},
      {"wp-config.php", {{"wp-config.php"}}, known("wordpress", "", "WordPress site detected.")},
      {"only wp-content", {{"wp-content/"}}, known("wordpress", "", "WordPress site detected.")},
      {"bin/console", {{"bin/console"}}, known("symfony", "public", "Symfony project detected.")},
      {"symfony.lock", {{"symfony.lock"}}, known("symfony", "public", "Symfony project detected.")},
      {"spark", {{"spark"}}, known("codeigniter", "public", "CodeIgniter 4 app detected.")},
      {"web/core",
       {{"web/core/"}},
       known("drupal", "web", "Drupal project detected with /web directory.")},
      {"bin/cake",
       {{"bin/cake"}},
       known("cakephp", "webroot", "CakePHP project detected with /webroot directory.")},
      {"requires laravel",
       {{"composer.json", R"({"require":{"laravel/framework":"^11.0"}})"}},
       known("laravel", "public", "")},
      {"requires symfony only",
       {{"composer.json", R"({"require":{"symfony/framework-bundle":"7.*"}})"}},
       known("symfony", "public", "")},
      {"symfony before drupal",
       {{"composer.json", R"({"require":{"drupal/core":"^10","symfony/framework-bundle":"*"}})"}},
       known("symfony", "public", "")},
      {"requires drupal",
       {{"composer.json", R"({"require":{"drupal/core":"^10"}})"}},
       known("drupal", "web", "")},
      {"requires cakephp",
       {{"composer.json", R"({"require":{"cakephp/cakephp":"5.*"}})"}},
       known("cakephp", "webroot", "CakePHP project detected via composer.json.")},
      {"require-dev does not count",
       {{"composer.json", R"({"require-dev":{"laravel/framework":"^11.0"}})"}},
       fallback("custom", "")},
      {"a non-string requirement spoils the section",
       {{"composer.json", R"({"require":{"laravel/framework":"^11.0","x/y":{"v":1}}})"}},
       fallback("custom", "")},
      {"require that is a list",
       {{"composer.json", R"({"require":["laravel/framework"]})"}},
       fallback("custom", "")},
      {"broken composer.json",
       {{"composer.json", "{not json"}, {"public/"}},
       fallback("custom", "public")},
      {"webroot and public", {{"webroot/"}, {"public/"}}, fallback("cakephp", "public")},
      {"only webroot", {{"webroot/"}}, fallback("cakephp", "webroot")},
      {"public as a file", {{"public"}}, fallback("custom", "")},
      {"empty", {}, fallback("custom", "")},
  };
  ai::ProjectDetector detector;
  for (const auto& c : cases) {
    // A new directory per case keeps one case's tree from leaking into the next.
    tavrik::testing::TempDir dir("detect");
    for (const auto& e : c.tree) {
      std::string p = e.path;
      if (p.ends_with("/")) {
        ASSERT_TRUE(files::makeDirs(dir.path() / p));
      } else {
        // Parent folders are made first, so "bin/console" creates bin/ before writing the file.
        ASSERT_TRUE(files::makeDirs((dir.path() / p).parent_path()));
        ASSERT_TRUE(files::writeFile(dir.path() / p, e.content));
      }
    }
    // c.what names the failing case in the output.
    EXPECT_EQ(detector.Detect(dir.path().string()), c.want) << c.what;
  }
}

TEST(ProjectDetector, MissingDirectoryIsTheFallback) {
  tavrik::testing::TempDir dir("detect");
  EXPECT_EQ(ai::ProjectDetector().Detect((dir.path() / "nowhere").string()),
            fallback("custom", ""));
}

}  // namespace
