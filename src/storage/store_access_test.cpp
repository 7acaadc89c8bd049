#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "storage/store.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

// The store keeps secrets in its settings: whatever mode an earlier version left the file with,
// once written it is readable by its owner only.
TEST(StoreAccess, TheFileIsTheOwnersAloneAfterEveryWrite) {
  tavrik::testing::TempDir tmp{"store-access"};
  const fs::path file = tmp.path() / "data" / "tavrik.json";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(
      files::writeFileAtomic(file, R"({"sites": [], "settings": {}})", false, fs::perms(0644)));
  auto store = storage::NewStore(file);
  ASSERT_TRUE(store) << store.error().message;
  ASSERT_TRUE((*store)->SetSetting("wordpress_admin_password:1", "s3cret"));
  const fs::perms mode = fs::status(file).permissions() & fs::perms::all;
  EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);

  auto fresh = storage::NewStore(tmp.path() / "other" / "tavrik.json");
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fs::status(tmp.path() / "other" / "tavrik.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
