// Archives where libzip is loaded on first use.
#include <gtest/gtest.h>

#include "installers/archive.hpp"
#include "installers/test_support.hpp"
#include "zipfile/zip_api.hpp"

namespace tavrik::installers {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(ArchiveTest, WithoutLibzipFailsNamingItAndUnpacksOnceItLoads) {
  TempDir tmp("installers");
  fs::path site = tmp.path() / "site";
  fs::path zip = tmp.path() / "a.zip";
  ASSERT_TRUE(testsupport::writeZip(zip, {{"wordpress/index.php", "<?php"}}));
  struct Case {
    std::string library, reason;
  } cases[] = {
      {"libtavrik-nozip.so.4",
       "cannot load libtavrik-nozip.so.4: cannot open shared object file: No such file or "
       "directory"},
      {"libz.so.1", "cannot load libz.so.1: missing symbol zip_open"},
  };
  for (const auto& c : cases) {
    // The previous library is restored before the assertions, so a failing case does not leave the
    // unloadable one in place for later tests.
    std::string previous = zipfile::setZipLibrary(c.library);
    auto st = extractArchive(zip, site, ArchiveLayout::kWordPress);
    zipfile::setZipLibrary(previous);
    ASSERT_FALSE(st.has_value()) << c.library;
    EXPECT_EQ(st.error().message, "open archive " + zip.string() + ": " + c.reason);
    EXPECT_FALSE(fs::exists(site / "index.php"));
  }
  // With the previous library back, the same archive extracts, so the failed load does not stick.
  ASSERT_TRUE(extractArchive(zip, site, ArchiveLayout::kWordPress).has_value());
  EXPECT_EQ(testsupport::read(site / "index.php"), "<?php");
}

}  // namespace
}  // namespace tavrik::installers
