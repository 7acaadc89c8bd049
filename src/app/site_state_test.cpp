// A site's readiness, read from its folder and the tasks that work on it.

#include "app/site_state.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

// Each case rebuilds the site folder from scratch, then compares siteState's result (state and
// detail together) with the expected pair.
TEST(SiteState, FollowsThePackagesAndTheTasksOnTheSite) {
  tavrik::testing::TempDir dir("site-state");
  // A folder name that holds " in " itself, and an apostrophe.
  const fs::path site = dir.path() / "work in progress" / "bob's shop";
  const fs::path other = dir.path() / "other";
  struct Case {
    const char* what;
    bool composerJSON, vendor;
    const char* log;  // storage/logs/composer.log; nullptr: none
    std::vector<std::string> tasks;
    app::SiteState want;
  };
  // A task works on the site when its name ends in " in <folder>". The name is matched from its
  // end, so the " in " inside "work in progress" does not cut it.
  const std::string in = " in " + site.string();
  // In "a task on another site only", neither the other folder nor site/x ends a task name exactly
  // with the site's folder, so the site stays ready. The failed cases expect the last six
  // non-blank log lines, so "Loading composer repositories" drops out of the first one. When the
  // command's usage follows the error, the log is first cut at its last "\ninstall [--".
  const Case cases[] = {
      {"no packages asked for", false, false, nullptr, {}, {"ready", ""}},
      {"packages there", true, true, "Generating autoload files\n", {}, {"ready", ""}},
      {"composer running",
       true,
       false,
       nullptr,
       {"composer install" + in},
       {"installing", "Composer is installing the site's packages."}},
      {"composer running, folder with a slash at its end",
       true,
       false,
       nullptr,
       {"composer install" + in + "/"},
       {"installing", "Composer is installing the site's packages."}},
      {"kit set-up running after the packages",
       true,
       true,
       nullptr,
       {"laravel kit bootstrap" + in},
       {"installing", "The site is being set up."}},
      {"a task on another site only",
       true,
       true,
       nullptr,
       {"composer install in " + other.string(), "composer install in " + (site / "x").string()},
       {"ready", ""}},
      {"composer failed",
       true,
       false,
       "Loading composer repositories\n\n  one\n  two\n  three\n  four\n  five\n"
       "The \"https://repo.example/packages.json\" file could not be downloaded\n",
       {},
       {"failed",
        "The site's Composer packages are not installed. Composer's last lines:\n  one\n  two\n  "
        "three\n  four\n  five\nThe \"https://repo.example/packages.json\" file could not be "
        "downloaded"}},
      {"composer failed, its command's usage after the error",
       true,
       false,
       "Loading composer repositories\n  curl error 6 while downloading packages.json\n\n"
       "install [--prefer-source] [--dry-run]\n  [--no-dev] [--] [<packages>...]\n\n",
       {},
       {"failed",
        "The site's Composer packages are not installed. Composer's last lines:\nLoading composer "
        "repositories\n  curl error 6 while downloading packages.json"}},
      {"composer missing",
       true,
       false,
       "exec composer: not found\n",
       {},
       {"failed",
        "The site's Composer packages are not installed. Composer's last lines:\nexec composer: "
        "not found"}},
      {"nothing ran and no log",
       true,
       false,
       nullptr,
       {},
       {"failed", "The site's Composer packages are not installed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // remove_all with an error code tolerates the folder being absent in the first case, and
    // clears the previous case's files before the next one.
    fs::remove_all(site, ec);
    ASSERT_TRUE(files::makeDirs(site));
    if (c.composerJSON) ASSERT_TRUE(files::writeFile(site / "composer.json", "{}"));
    if (c.vendor) {
      ASSERT_TRUE(files::makeDirs(site / "vendor"));
      ASSERT_TRUE(files::writeFile(site / "vendor" / "autoload.php", "<?php\n"));
    }
    if (c.log) {
      ASSERT_TRUE(files::makeDirs(site / "storage" / "logs"));
      ASSERT_TRUE(files::writeFile(site / "storage" / "logs" / "composer.log", c.log));
    }
    domain::Site record;
    record.Path = site.string();
    // Only Path is set on the record, since siteState reads nothing else of the site.
    EXPECT_EQ(app::siteState(record, c.tasks), c.want);
  }
}

TEST(SiteState, LastLinesSkipsBlankOnesAndKeepsTheOrder) {
  struct Case {
    std::string text;
    size_t count;
    std::string want;
  };
  // Trace for "a\r\n \n\tb\r\n\n\n" with count 5: lines are read from the end, empty and
  // space-only lines are skipped, and the carriage returns are trimmed. That leaves "\tb", then
  // "a", which are reversed to "a\n\tb". A count of 0 keeps nothing.
  const Case cases[] = {
      {"", 3, ""},         {"a\nb\nc\n", 2, "b\nc"}, {"a\r\n \n\tb\r\n\n\n", 5, "a\n\tb"},
      {"only", 1, "only"}, {"a\nb", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::lastLines(c.text, c.count), c.want) << c.text;
}

}  // namespace
