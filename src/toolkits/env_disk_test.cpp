// Saving a .env onto a disk that is full: a small private tmpfs (the suite runs in its own mount
// namespace). The temporary file would hold the site's secrets, so nothing of it may stay.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "toolkits/env.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

TEST(EnvOnAFullDisk, FailsKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir tmp("env-disk");
  const fs::path site = tmp.path() / "my site";
  fs::create_directories(site);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k tmpfs '" + site.string() + "'").c_str()), 0);
  const std::string before = "DB_PASSWORD=secret\nAPP_NAME=Shop\n";
  ASSERT_TRUE(files::writeFile(site / ".env", before));
  // Fill the disk to its last block.
  ASSERT_FALSE(files::writeFile(site / "filler", std::string(128 * 1024, 'x')));

  toolkits::EnvManager env;
  auto st = env.SaveEnv(site.string(), {{"APP_NAME", std::string(16 * 1024, 'n')}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "write " + (site / ".env.tmp").string() + ": no space left on device");
  EXPECT_EQ(files::readFile(site / ".env").value_or(""), before);
  EXPECT_FALSE(fs::exists(site / ".env.tmp"));

  // Once there is room again, the same save goes through.
  fs::remove(site / "filler");
  ASSERT_TRUE(env.SaveEnv(site.string(), {{"APP_NAME", std::string(16 * 1024, 'n')}}));
  EXPECT_EQ(files::readFile(site / ".env").value_or(""),
            "DB_PASSWORD=secret\nAPP_NAME=" + std::string(16 * 1024, 'n') + "\n");
  ASSERT_EQ(std::system(("umount '" + site.string() + "'").c_str()), 0);
}

}  // namespace
