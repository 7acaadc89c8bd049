/*
 * Shared setup for the update tests. Each test gets a fresh temporary folder holding a base folder
 * with an old server, launcher and dashboard, plus a package path that tests fill through makeZip.
 * read turns any absent file into a marker value, so expectations compare strings instead of
 * handling errors.
 */
#pragma once
// The fixture of the update tests: a base folder with an installed server, launcher and dashboard,
// and a place for the package.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "support/update_leftovers.hpp"
#include "support/zip_writer.hpp"

namespace tavrik::updater {

namespace fs = std::filesystem;

using Entry = tavrik::testing::ZipEntry;

inline void makeZip(const fs::path& path, const std::vector<Entry>& entries) {
  ASSERT_TRUE(tavrik::testing::writeZip(path, entries));
}

// A missing file reads as "<missing>", so a failed expectation shows a readable value rather than
// an error object.
inline std::string read(const fs::path& p) { return files::readFile(p).value_or("<missing>"); }

using tavrik::testing::updateLeftovers;

class ApplyTest : public ::testing::Test {
 protected:
  // Runs before each test and builds the installed layout that the tests compare against after
  // applying a package.
  void SetUp() override {
    ASSERT_TRUE(files::makeDirs(base_ / "ui" / "assets"));
    ASSERT_TRUE(files::writeFile(base_ / "tavrikd", "old server", fs::perms(0755)));
    ASSERT_TRUE(files::writeFile(base_ / "launcher", "old launcher", fs::perms(0755)));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "index.html", "old page"));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "assets" / "old.js", "old script"));
  }

  // tmp_ is declared before base_ and pkg_ because both are built from its path during member
  // initialisation.
  tavrik::testing::TempDir tmp_{"updater-apply"};
  // The folder name holds a blank and an apostrophe, which every script given this path must
  // quote.
  const fs::path base_ = tmp_.path() / "Tavrik O'Server";
  const fs::path pkg_ = tmp_.path() / "pkg.zip";
};

}  // namespace tavrik::updater
