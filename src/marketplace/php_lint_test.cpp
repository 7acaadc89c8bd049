// Every PHP file of the six templates is accepted by the real PHP, and every Blade view compiles
// with Laravel's own Blade compiler into valid PHP, also for a site name holding an apostrophe,
// a double quote and an ampersand.
#include <gtest/gtest.h>

#include <filesystem>

#include "marketplace/engine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::marketplace {
namespace {

namespace fs = std::filesystem;

// Compiles every Blade view named on the command line with Debian's Laravel framework, writing
// the PHP beside it as "<view>.compiled".
constexpr const char* kCompileBlade =
    "require '/usr/share/php/Illuminate/autoload.php';"
    "$c = new Illuminate\\View\\Compilers\\BladeCompiler("
    "new Illuminate\\Filesystem\\Filesystem, sys_get_temp_dir());"
    "foreach (array_slice($argv, 1) as $f) {"
    "  file_put_contents($f . '.compiled', $c->compileString(file_get_contents($f)));"
    "}";

// One site name that needs every escape: an apostrophe, a double quote and an ampersand.
TEST(TemplatePhpTest, EveryGeneratedFileIsValidPHP) {
  const fs::path php = platform::lookPath("php");
  ASSERT_FALSE(php.empty()) << "php is not installed";
  ASSERT_TRUE(fs::exists("/usr/share/php/Illuminate/autoload.php"))
      << "php-laravel-framework is not installed";
  testing::TempDir tmp("marketplace-php");
  const std::string siteName = "Bob's \"Bar\" & Grill";
  auto engine = NewTemplateEngine(tmp.path().string());
  for (const auto& t : engine.ListTemplates()) {
    const fs::path site = tmp.path() / t.ID;
    ASSERT_TRUE(engine.ProvisionTemplate(t.ID, site.string(), siteName, "bob.test").has_value());
    std::vector<std::string> php_files, views;
    for (const auto& e : fs::recursive_directory_iterator(site)) {
      const std::string file = e.path().string();
      if (!e.is_regular_file() || !file.ends_with(".php")) continue;
      (file.ends_with(".blade.php") ? views : php_files).push_back(file);
    }
    EXPECT_EQ(php_files.size() + views.size(), t.ID.starts_with("wp-") ? 9u : 16u) << t.ID;
    if (!views.empty()) {
      std::vector<std::string> args = {"-r", kCompileBlade};
      args.insert(args.end(), views.begin(), views.end());
      auto compiled = platform::runCommand({.program = php, .args = args});
      ASSERT_TRUE(compiled.has_value()) << compiled.error().message;
      ASSERT_EQ(compiled->exitCode, 0) << compiled->combined();
      for (const auto& v : views) php_files.push_back(v + ".compiled");
      auto layout = files::readFile(site / "resources/views/layouts/app.blade.php.compiled");
      ASSERT_TRUE(layout.has_value());
      EXPECT_NE(layout->find("yieldContent('title', 'Bob&#39;s &quot;Bar&quot; &amp; Grill'); ?> — "
                             "Bob&#39;s &quot;Bar&quot; &amp; Grill</title>"),
                std::string::npos)
          << *layout;
    }
    for (const auto& f : php_files) {
      auto out = platform::runCommand({.program = php, .args = {"-l", f}});
      ASSERT_TRUE(out.has_value()) << out.error().message;
      EXPECT_EQ(out->exitCode, 0) << f << "\n" << out->combined();
    }
  }
}

}  // namespace
}  // namespace tavrik::marketplace
