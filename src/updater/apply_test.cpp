#include "updater/apply.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace tavrik::updater {
namespace {

namespace fs = std::filesystem;

using Entry = tavrik::testing::ZipEntry;

void makeZip(const fs::path& path, const std::vector<Entry>& entries) {
  ASSERT_TRUE(tavrik::testing::writeZip(path, entries));
}

std::string read(const fs::path& p) { return files::readFile(p).value_or("<missing>"); }

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files::makeDirs(base_ / "ui" / "assets"));
    ASSERT_TRUE(files::writeFile(base_ / "tavrikd", "old server", fs::perms(0755)));
    ASSERT_TRUE(files::writeFile(base_ / "launcher", "old launcher", fs::perms(0755)));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "index.html", "old page"));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "assets" / "old.js", "old script"));
  }

  tavrik::testing::TempDir tmp_{"updater-apply"};
  const fs::path base_ = tmp_.path() / "Tavrik O'Server";
  const fs::path pkg_ = tmp_.path() / "pkg.zip";
};

TEST_F(ApplyTest, ExtractZipUnpacksFoldersAndFiles) {
  makeZip(pkg_, {{"ui/", "", 040755},
                 {"ui/css/site.css", "body{}"},
                 {"tavrikd", "bin", 0100755},
                 {"win\\style.txt", "w"}});
  const fs::path dest = tmp_.path() / "out";
  ASSERT_TRUE(files::makeDirs(dest));
  auto st = extractZip(pkg_, dest);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read(dest / "ui" / "css" / "site.css"), "body{}");
  EXPECT_EQ(read(dest / "tavrikd"), "bin");
  EXPECT_EQ(read(dest / "win" / "style.txt"), "w");

  auto missing = extractZip(tmp_.path() / "none.zip", dest);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("open archive ")) << missing.error().message;
}

TEST_F(ApplyTest, UnsafeEntriesAreRefusedAndTheStageRemoved) {
  const std::vector<Entry> bad = {
      {"../evil.txt", "x"},
      {"..\\evil.txt", "x"},
      {"..config", "x"},
      {"/tmp/abs-evil.txt", "x"},
      {"ui/../../evil.txt", "x"},
      {"C:\\evil.txt", "x"},
      {"ui/link", "/etc/passwd", 0120777},
  };
  for (const auto& entry : bad) {
    makeZip(pkg_, {{"tavrikd", "new server", 0100755}, entry});
    for (bool sync : {false, true}) {
      auto st = sync ? ApplySync(pkg_, base_, true) : Apply(pkg_, base_, true, true);
      ASSERT_FALSE(st) << entry.name;
      EXPECT_EQ(st.error().message,
                "could not unpack update: unsafe path in archive: " + entry.name);
      EXPECT_FALSE(fs::exists(base_ / ".update-stage")) << entry.name;
      EXPECT_FALSE(fs::exists(base_ / "run-update.sh"));
      EXPECT_FALSE(fs::exists(base_ / "run-update-sync.sh"));
      EXPECT_FALSE(fs::exists(tmp_.path() / "evil.txt"));
      EXPECT_EQ(read(base_ / "tavrikd"), "old server");
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/abs-evil.txt"));
}

TEST_F(ApplyTest, ApplySyncSwapsExecutablesAndDashboardAndKeepsBackups) {
  makeZip(pkg_, {{"tavrikd", "new server", 0100644},
                 {"launcher", "new launcher", 0100755},
                 {"ui/index.html", "new page"},
                 {"extra/readme.txt", "unused"}});
  auto st = ApplySync(pkg_, base_, false);
  ASSERT_TRUE(st) << st.error().message;

  EXPECT_EQ(read(base_ / "tavrikd"), "new server");
  EXPECT_EQ(fs::status(base_ / "tavrikd").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec)
      << "the server keeps its run bit whatever the archive says";
  EXPECT_EQ(read(base_ / "backups" / "tavrikd.bak"), "old server");
  EXPECT_EQ(read(base_ / "launcher"), "old launcher") << "the launcher is only backed up";
  EXPECT_EQ(read(base_ / "backups" / "launcher.bak"), "old launcher");
  EXPECT_EQ(read(base_ / "ui" / "index.html"), "new page");
  EXPECT_FALSE(fs::exists(base_ / "ui" / "assets")) << "the dashboard is replaced as a whole";
  EXPECT_FALSE(fs::exists(base_ / ".update-stage"));
  EXPECT_FALSE(fs::exists(base_ / "run-update-sync.sh"));
  EXPECT_TRUE(fs::exists(pkg_)) << "the package stays where it was";
}

TEST_F(ApplyTest, APackageWithoutDashboardLeavesItAndCanReplaceTheLauncher) {
  makeZip(pkg_, {{"tavrikd", "new server", 0100755}, {"launcher", "new launcher", 0100755}});
  auto st = ApplySync(pkg_, base_, true);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read(base_ / "launcher"), "new launcher");
  EXPECT_EQ(read(base_ / "backups" / "launcher.bak"), "old launcher");
  EXPECT_EQ(read(base_ / "ui" / "index.html"), "old page");
  EXPECT_EQ(read(base_ / "ui" / "assets" / "old.js"), "old script");
}

TEST_F(ApplyTest, AnUnreadablePackageIsAnUnpackError) {
  ASSERT_TRUE(files::writeFile(pkg_, "not a zip"));
  auto st = ApplySync(pkg_, base_, false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("could not unpack update: open archive "))
      << st.error().message;
  EXPECT_FALSE(fs::exists(base_ / ".update-stage"));
  EXPECT_EQ(read(base_ / "tavrikd"), "old server");
}

}  // namespace
}  // namespace tavrik::updater
