// Git found and run as a program: stand-ins are shell scripts on the search path.

#include <gtest/gtest.h>

#include <optional>

#include "app/engine.hpp"
#include "app/import.hpp"
#include "app/test_engine.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::ScopedEnv;
using tavrik::testing::TempDir;

namespace {

// An executable script named git is made the whole search path, so lookPath finds it and
// resolveGitPath returns its full path. Each ScopedEnv lives only inside its lambda, so PATH is
// set for one call and put back before the next.
TEST(ResolveGitPath, FindsGitOnTheSearchPath) {
  TempDir dir("gitpath");
  const fs::path fake = dir.path() / "git";
  ASSERT_TRUE(files::writeFile(fake, "#!/bin/sh\n", fs::perms(0755)));
  const std::string found = [&] {
    ScopedEnv path("PATH", dir.path().string());
    return app::resolveGitPath();
  }();
  const std::string missing = [&] {
    ScopedEnv path("PATH", (dir.path() / "none").string());
    return app::resolveGitPath();
  }();
  EXPECT_EQ(found, fake.string());
  // Not on the search path, and the Windows locations mean nothing here.
  if (!fs::exists("/usr/bin/git") && !fs::exists("/usr/sbin/git")) EXPECT_EQ(missing, "git");
}

// An engine without the stack, and a fake git first on the search path that records every run,
// so a refusal can be shown to come before Git.
class ImportRefusal : public ::testing::Test {
 protected:
  // The fake git appends its arguments, space-joined by echo "$@", to git-ran and then exits 1.
  // Every run therefore leaves a line, and every clone fails.
  void SetUp() override {
    engine_ = app::testing::engineWithoutStack(dir_.path());
    ASSERT_TRUE(engine_);
    ASSERT_TRUE(files::makeDirs(dir_.path() / "bin"));
    ASSERT_TRUE(files::writeFile(dir_.path() / "bin" / "git",
                                 "#!/bin/sh\necho \"$@\" >> '" + ran().string() + "'\nexit 1\n",
                                 fs::perms(0755)));
    // PATH is prepended rather than replaced, so this git is found first while the rest of the
    // search path stays usable.
    path_.emplace("PATH",
                  (dir_.path() / "bin").string() + ":" + platform::environmentValue("PATH"));
  }

  fs::path ran() const { return dir_.path() / "git-ran"; }
  // These paths assume the engine's base directory is "<dir>/base", matching the markers path the
  // later tests use.
  fs::path sites() const { return dir_.path() / "base" / "sites"; }
  // This uses the throwing directory_iterator, so the sites folder must exist whenever it is
  // called.
  std::vector<fs::path> sitesEntries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(sites())) out.push_back(e.path());
    return out;
  }

  TempDir dir_{"import"};
  std::unique_ptr<app::ServerEngine> engine_;
  std::optional<ScopedEnv> path_;  // put back when the test ends
};

// The URL cases fail in checkRepositoryURL, and the name and domain cases fail in ClaimNewSite;
// all of them fail before any marker or folder exists. "a..b" passes as a directory name, but its
// domain "a..b.test" is refused.
TEST_F(ImportRefusal, BadInputFailsBeforeGitAndCreatesNothing) {
  const struct {
    const char* url;
    const char* name;
    const char* message;
  } cases[] = {
      {"--upload-pack=touch /tmp/owned", "x",
       "invalid repository URL \"--upload-pack=touch /tmp/owned\": the URL must not begin with "
       "\"-\""},
      {"-", "", "invalid repository URL \"-\": the URL must not begin with \"-\""},
      {"", "x", "invalid repository URL \"\": the URL must not be empty"},
      {"https://example.org/a.git", "..",
       "invalid site name \"..\": not usable as a directory name"},
      {"https://example.org/a.git", "../../etc",
       "invalid site name \"../../etc\": the name must not contain a slash, a backslash or a "
       "colon"},
      {"https://example.org/a.git", "a..b",
       "invalid domain \"a..b.test\": use letters, digits and hyphens in labels separated by "
       "single dots"},
      {"https://example.org/a.git", "c:x",
       "invalid site name \"c:x\": the name must not contain a slash, a backslash or a colon"},
      {"https://example.org/a.git", "back\\slash",
       "invalid site name \"back\\slash\": the name must not contain a slash, a backslash or a "
       "colon"},
  };
  for (const auto& c : cases) {
    auto r = app::ImportGitHub(*engine_, c.url, c.name, "");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().message, c.message) << c.url;
  }
  // No git-ran file means the script never ran for any of the cases.
  EXPECT_FALSE(fs::exists(ran()));
  EXPECT_TRUE(sitesEntries().empty());
  EXPECT_TRUE(engine_->store().GetSites()->empty());
}

// "Shop" is lower-cased to "shop" and meets the existing folder. The existence check comes before
// the marker is written and before any removal, so the user's file survives.
TEST_F(ImportRefusal, ExistingDirectoryFailsBeforeGitAndKeepsItsFiles) {
  ASSERT_TRUE(files::makeDirs(sites() / "shop"));
  ASSERT_TRUE(files::writeFile(sites() / "shop" / "index.php", "<?php echo 'mine';"));
  auto r = app::ImportGitHub(*engine_, "https://example.org/team/Shop.git", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "directory already exists: " + (sites() / "shop").string());
  // A file of that name counts as well.
  ASSERT_TRUE(files::writeFile(sites() / "blog", "x"));
  // No ".git" suffix here, so the last segment "blog" is the name, and files::exists counts the
  // regular file as taken.
  r = app::ImportGitHub(*engine_, "https://example.org/blog", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "directory already exists: " + (sites() / "blog").string());
  EXPECT_FALSE(fs::exists(ran()));
  EXPECT_EQ(*files::readFile(sites() / "shop" / "index.php"), "<?php echo 'mine';");
}

// resolveGitPath finds the fake script, so the path is not "git" and the not-found text is
// skipped. The script writes nothing to stderr, which leaves just "git clone failed: ". abandon
// then removes the folder and its marker.
TEST_F(ImportRefusal, FailedCloneLeavesNothingAndHandsTheURLAfterTheSeparator) {
  auto r = app::ImportGitHub(*engine_, "https://example.org/private.git", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "git clone failed: ");
  EXPECT_EQ(*files::readFile(ran()),
            "-c protocol.ext.allow=never clone -- "
            "https://example.org/private.git " +
                (sites() / "private").string() + "\n");
  EXPECT_TRUE(sitesEntries().empty());
  EXPECT_TRUE(engine_->store().GetSites()->empty());
}

// What an import cut short leaves (its folder, marked as the import's own) never blocks the next
// attempt: the folder goes and Git runs again.
TEST_F(ImportRefusal, ALeftoverOfAnUnfinishedImportIsTakenAwayAtTheNextAttempt) {
  // The marker claims sites/shop, so ImportGitHub first removes that folder (it lies inside sites
  // and no record uses it). The target is then free, Git runs and fails, and abandon clears the
  // new folder and marker.
  const fs::path markers = dir_.path() / "base" / "data" / "imports";
  ASSERT_TRUE(files::makeDirs(sites() / "shop" / ".git"));
  ASSERT_TRUE(files::makeDirs(markers));
  ASSERT_TRUE(files::writeFile(markers / "shop.folder", (sites() / "shop").string()));
  auto r = app::ImportGitHub(*engine_, "https://example.org/team/shop.git", "", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "git clone failed: ");
  EXPECT_TRUE(fs::exists(ran()));
  EXPECT_TRUE(sitesEntries().empty());
  EXPECT_FALSE(fs::exists(markers / "shop.folder"));
}

// At start, the folders of unfinished imports go; a folder a record uses, or one outside the
// sites directory, stays whatever its marker says.
TEST(UnfinishedImports, AreTakenAwayWhenTheEngineStarts) {
  // The cases are: "cut" inside sites with no record, "kept" inside sites that later gets a
  // record, and "mine" outside sites.
  TempDir dir("unfinished");
  const fs::path base = dir.path() / "base";
  const fs::path sites = base / "sites", markers = base / "data" / "imports";
  const fs::path outside = dir.path() / "mine";
  for (const fs::path& folder : {sites / "cut", sites / "kept", outside}) {
    ASSERT_TRUE(files::makeDirs(folder));
    ASSERT_TRUE(files::writeFile(folder / "index.php", "<?php"));
  }
  ASSERT_TRUE(files::makeDirs(markers));
  ASSERT_TRUE(files::writeFile(markers / "cut.folder", (sites / "cut").string()));
  ASSERT_TRUE(files::writeFile(markers / "kept.folder", (sites / "kept").string()));
  ASSERT_TRUE(files::writeFile(markers / "mine.folder", outside.string()));
  {
    // Building the engine runs the cleanup, as the test's later comment shows. "kept" is removed
    // here because its record is saved only afterwards.
    auto engine = app::testing::engineWithoutStack(dir.path());
    ASSERT_TRUE(engine);
    domain::Site kept;
    kept.ID = "id-kept";
    kept.Name = "kept";
    kept.Domain = "kept.test";
    kept.Path = (sites / "kept").string();
    ASSERT_TRUE(engine->store().SaveSite(kept));
  }
  // The first engine already took "cut" away; "kept" had no record then, so it is made again.
  EXPECT_FALSE(fs::exists(sites / "cut"));
  ASSERT_TRUE(files::makeDirs(sites / "kept"));
  ASSERT_TRUE(files::writeFile(sites / "kept" / "index.php", "<?php"));
  ASSERT_TRUE(files::writeFile(markers / "kept.folder", (sites / "kept").string()));
  // The record's Path now equals the folder, so removeUnfinishedImport marks it used and keeps it.
  // "mine" stays because it is not strictly inside sites.
  auto engine = app::testing::engineWithoutStack(dir.path());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(fs::exists(sites / "kept" / "index.php"));
  EXPECT_TRUE(fs::exists(outside / "index.php"));
  // removeUnfinishedImport deletes the marker in every case, whether or not the folder goes.
  for (const char* marker : {"cut.folder", "kept.folder", "mine.folder"})
    EXPECT_FALSE(fs::exists(markers / marker)) << marker;
}

}  // namespace
