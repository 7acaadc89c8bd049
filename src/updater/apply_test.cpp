#include "updater/apply.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "updater/apply_test_fixture.hpp"

namespace tavrik::updater {
namespace {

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
