#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir("core");
  const fs::path& d = dir.path();
  fs::path f = d / "a.json";
  ASSERT_TRUE(files::writeFileAtomic(f, "first version, rather long"));
  ASSERT_TRUE(files::writeFileAtomic(f, "second"));
  EXPECT_EQ(*files::readFile(f), "second");
  EXPECT_FALSE(fs::exists(d / "a.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, ErrorsNameThePath) {
  TempDir dir("core");
  const fs::path& d = dir.path();
  auto r = files::readFile(d / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + (d / "missing").string() + ": no such file or directory");
  auto w = files::writeFileAtomic(d / "no" / "dir" / "x", "y");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message,
            "write " + (d / "no" / "dir" / "x.tmp").string() + ": no such file or directory");
}

TEST(Files, NewFileNeverReplacesAnExistingOne) {
  TempDir dir("core");
  const fs::path f = dir.path() / "Customer.php";
  ASSERT_TRUE(files::writeNewFile(f, "mine"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto again = files::writeNewFile(f, "generated");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "create " + f.string() + ": file exists");
  EXPECT_EQ(*files::readFile(f), "mine");
  // Nor a directory or a link standing where the file would go.
  ASSERT_TRUE(files::makeDirs(dir.path() / "d"));
  EXPECT_FALSE(files::writeNewFile(dir.path() / "d", "x"));
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  EXPECT_FALSE(files::writeNewFile(dir.path() / "link", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

namespace {

TEST(Files, StrictlyInsideAfterCleaning) {
  struct Case {
    const char* path;
    bool caseInsensitive;
    bool inside;
  } cases[] = {
      {"/base/sites/shop", false, true},
      {"/base/sites/shop/", false, true},
      {"/base/sites/a/../shop", false, true},
      {"/base/sites", false, false},
      {"/base/sites/", false, false},
      {"/base/sites/..", false, false},
      {"/base/sites/../sites-old/shop", false, false},
      {"/base/sites-old/shop", false, false},
      {"/base/sitesx", false, false},
      {"/elsewhere/shop", false, false},
      {"/BASE/Sites/shop", false, false},  // another directory where case matters
      {"/BASE/Sites/shop", true, true},    // the same directory where it does not
      {"/base/SITES-old/shop", true, false},
      {"", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::isStrictlyInside(c.path, "/base/sites", c.caseInsensitive), c.inside)
        << c.path << " ignoreCase=" << c.caseInsensitive;
  EXPECT_TRUE(files::isStrictlyInside("/base/sites/shop", "/base/./sites/"));
  EXPECT_TRUE(files::isStrictlyInside("/etc", "/"));
  EXPECT_FALSE(files::isStrictlyInside("/", "/"));
}

}  // namespace
