/*
 * Checks writeFileAtomic and readFile in a temporary directory. A shorter second write fully
 * replaces the first, no ".tmp" file remains and the file ends up with mode 0644. Error messages
 * name the path and the lowercased system reason.
 */
#include "core/files.hpp"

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
  // The first content is longer than the second, so any bytes left over would show if the file
  // were not replaced whole.
  ASSERT_TRUE(files::writeFileAtomic(f, "first version, rather long"));
  ASSERT_TRUE(files::writeFileAtomic(f, "second"));
  EXPECT_EQ(*files::readFile(f), "second");
  EXPECT_FALSE(fs::exists(d / "a.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits; with no mode argument the file is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Files, ErrorsNameThePath) {
  TempDir dir("core");
  const fs::path& d = dir.path();
  auto r = files::readFile(d / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + (d / "missing").string() + ": no such file or directory");
  // The parent folders are missing, so the failure comes from writing the temporary file and the
  // message names "x.tmp", not "x".
  auto w = files::writeFileAtomic(d / "no" / "dir" / "x", "y");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message,
            "write " + (d / "no" / "dir" / "x.tmp").string() + ": no such file or directory");
}

TEST(Errors, WrapKeepsCauseAndPrefixesMessage) {
  Error inner = makeError("disk full");
  Error outer = wrap("failed to initialize store: ", inner);
  EXPECT_EQ(outer.message, "failed to initialize store: disk full");
  ASSERT_TRUE(outer.cause);
  EXPECT_EQ(outer.cause->message, "disk full");
}
