/*
 * Exercises the file helpers against real files in a fresh TempDir: atomic, new-file and site
 * writes, link refusal, tree removal, bounded reads, lexical containment and overlap, and the
 * per-path locks. Results are checked with readFile, stat and std::filesystem, so a helper's own
 * success value is never the only evidence. The lock tests look into the shared lock table through
 * detail::pathLocks and detail::pathLockKey, and rely on an entry leaving the table once nobody
 * holds or waits for it.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir("core");
  const fs::path& d = dir.path();
  fs::path f = d / "a.json";
  ASSERT_TRUE(files::writeFileAtomic(f, "first version, rather long"));
  // The second content is shorter than the first, so any leftover tail from the longer version
  // would show in the read below.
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
  // The parent folders are missing, so creating the temporary file fails first, and the message
  // names "x.tmp" rather than "x".
  auto w = files::writeFileAtomic(d / "no" / "dir" / "x", "y");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message,
            "write " + (d / "no" / "dir" / "x.tmp").string() + ": no such file or directory");
}

// A tree goes whole, read-only files too; a link inside goes itself and what it points to stays.
TEST(Files, RemoveTreeTakesTheTreeButNotWhatLinksPointTo) {
  TempDir dir("core");
  const fs::path site = dir.path() / "sites" / "shop";
  const fs::path outside = dir.path() / "elsewhere";
  ASSERT_TRUE(files::makeDirs(site / "public" / "css"));
  ASSERT_TRUE(files::makeDirs(outside));
  ASSERT_TRUE(files::writeFile(site / "public" / "index.php", "x"));
  // A read-only file inside the tree must still be removed along with it.
  ASSERT_TRUE(files::writeFile(site / "public" / "css" / "a.css", "x", fs::perms(0444)));
  ASSERT_TRUE(files::writeFile(outside / "keep.txt", "mine"));
  // One link to a folder and one to a file, both pointing outside the tree: removeTree must delete
  // the links and leave their targets alone.
  fs::create_directory_symlink(outside, site / "linked");
  fs::create_symlink(outside / "keep.txt", site / "public" / "keep.txt");

  auto st = files::removeTree(site);
  ASSERT_TRUE(st) << st.error().message;
  // symlink_status is used so that a link left at `site` would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(site)));
  EXPECT_TRUE(fs::exists(dir.path() / "sites"));
  EXPECT_EQ(files::readFile(outside / "keep.txt").value_or(""), "mine");
  EXPECT_TRUE(files::removeTree(site)) << "nothing there is no error";
}

TEST(Files, SiteFilesAreNeverWrittenThroughALink) {
  TempDir dir("site-links");
  const fs::path site = dir.path() / "site", outside = dir.path() / "outside";
  struct Case {
    const char* name;
    fs::path relative;  // the file written
    fs::path link;      // the link standing in the way, below the site
    fs::path points;    // where it points
  };
  // The link sits at a different place in each case: on the file, on the temporary name (once
  // dangling, to catch a create through it), on the last folder, and on the first folder.
  const std::vector<Case> cases = {
      {"the file", ".env", ".env", outside / "victim"},
      {"the temporary file", ".env", ".env.tmp", outside / "victim"},
      {"a dangling temporary file", ".env", ".env.tmp", outside / "new"},
      {"a folder on the way", "storage/logs/composer.log", "storage/logs", outside},
      {"the first folder", "storage/logs/composer.log", "storage", outside},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so a link or file from the previous case cannot
    // decide the next.
    fs::remove_all(dir.path());
    // Only the link's parent is made, e.g. site/storage for "storage/logs", so the link itself is
    // the last part of its path.
    fs::create_directories(site / c.link.parent_path());
    fs::create_directories(outside / "logs");
    ASSERT_TRUE(files::writeFile(outside / "victim", "precious"));
    fs::create_symlink(c.points, site / c.link);
    auto st = files::writeSiteFile(site, c.relative, "secret");
    ASSERT_FALSE(st) << c.name;
    // The message names the link that stood in the way, not the file that was asked for.
    EXPECT_EQ(st.error().message, "refusing to write through the link " + (site / c.link).string())
        << c.name;
    EXPECT_EQ(*files::readFile(outside / "victim"), "precious") << c.name;
    // Nothing may appear at any place outside that a write through one of the links could have
    // reached.
    EXPECT_FALSE(fs::exists(outside / "new")) << c.name;
    EXPECT_FALSE(fs::exists(outside / "composer.log")) << c.name;
    EXPECT_FALSE(fs::exists(outside / "logs" / "composer.log")) << c.name;
    EXPECT_FALSE(fs::exists(outside / "composer.log.tmp")) << c.name;
  }
  // Without links the file is written, mode 0644, and a leftover temporary file is replaced.
  fs::remove_all(dir.path());
  fs::create_directories(site / "storage" / "logs");
  // A regular leftover temporary file must not block the write.
  ASSERT_TRUE(files::writeFile(site / "storage" / "logs" / "composer.log.tmp", "half"));
  ASSERT_TRUE(files::writeSiteFile(site, "storage/logs/composer.log", "done"));
  EXPECT_EQ(*files::readFile(site / "storage" / "logs" / "composer.log"), "done");
  EXPECT_FALSE(fs::exists(site / "storage" / "logs" / "composer.log.tmp"));
}

TEST(Files, AFailedReplacementLeavesNoTemporaryFile) {
  TempDir dir("core");
  const fs::path f = dir.path() / "a.json";
  // A non-empty folder where the file goes: the rename fails after the temporary file is whole.
  fs::create_directories(f / "inside");
  auto st = files::writeFileAtomic(f, "text");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("rename " + f.string() + ".tmp " + f.string() + ": "))
      << st.error().message;
  // The temporary file was already complete when the rename failed, and it is still removed.
  EXPECT_FALSE(fs::exists(dir.path() / "a.json.tmp"));
  // Something other than a regular file at the temporary name is not removed.
  fs::remove_all(f);
  // A folder at the temporary name makes the exclusive create fail, and it must survive that
  // failure.
  fs::create_directories(dir.path() / "a.json.tmp");
  EXPECT_FALSE(files::writeFileAtomic(f, "text"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a.json.tmp"));
}

TEST(Files, ReadsOnlyRegularFilesAndOnlyTheirStart) {
  TempDir dir("core");
  const fs::path f = dir.path() / "plugin.php", pipe = dir.path() / "pipe.php";
  ASSERT_TRUE(files::writeFile(f, "0123456789"));
  // Ten bytes with a limit of 4 gives "0123"; a limit of 100 gives all ten.
  EXPECT_EQ(files::readRegularFile(f, 4).value_or("?"), "0123");
  EXPECT_EQ(files::readRegularFile(f, 100).value_or("?"), "0123456789");
  // No process ever opens this pipe for writing, so the test would hang if the helper opened it
  // for reading.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  for (const fs::path& p : {pipe, dir.path()}) {
    auto r = files::readRegularFile(p, 100);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, "read " + p.string() + ": not a regular file");
  }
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
  // A folder is in the way here; below, a dangling link is.
  EXPECT_FALSE(files::writeNewFile(dir.path() / "d", "x"));
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  EXPECT_FALSE(files::writeNewFile(dir.path() / "link", "x"));
  // The dangling link's target must not be created through it.
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

namespace {

// Cleaning removes trailing slashes and "..": "/base/sites/.." becomes "/base", which is not
// inside, and "/base/sitesx" shares the text prefix but not the folder.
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
  // With "/" as the folder, any other absolute path is inside, but "/" itself is not strictly
  // inside itself.
  EXPECT_TRUE(files::isStrictlyInside("/etc", "/"));
  EXPECT_FALSE(files::isStrictlyInside("/", "/"));
}

// Each pair is tested in both orders where it matters, as with shop and shop2.
TEST(Files, PathsOverlapWhenOneIsOrHoldsTheOther) {
  struct Case {
    const char* a;
    const char* b;
    bool caseInsensitive;
    bool overlap;
  } cases[] = {
      {"/base/sites/shop", "/base/sites/shop", false, true},
      {"/base/sites/shop/", "/base/sites/./shop", false, true},
      {"/base/sites/shop/public", "/base/sites/shop", false, true},
      {"/base/sites", "/base/sites/shop", false, true},
      {"/", "/base", false, true},
      {"/base/sites/shop", "/base/sites/shop2", false, false},
      {"/base/sites/shop2", "/base/sites/shop", false, false},
      {"/base/sites/a", "/base/sites/b", false, false},
      {"/base/sites/Shop", "/base/sites/shop", false, false},
      {"/base/sites/Shop", "/base/sites/shop", true, true},
      {"/BASE/sites", "/base/sites/shop", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::pathsOverlap(c.a, c.b, c.caseInsensitive), c.overlap)
        << c.a << " " << c.b << " ignoreCase=" << c.caseInsensitive;
}

}  // namespace

TEST(PathLocks, AreKeptOnlyWhileSomeoneHoldsThem) {
  TempDir dir("core");
  // Counts are compared with the starting size, so the test does not depend on locks held
  // elsewhere.
  const size_t before = files::detail::pathLocks().size();
  {
    std::vector<files::PathLock> held;
    // 500 distinct paths give 500 table entries.
    for (int i = 0; i < 500; ++i) held.push_back(files::lockPath(dir.path() / std::to_string(i)));
    EXPECT_EQ(files::detail::pathLocks().size(), before + 500);
    // Moving a lock does not release it, and destroying the moved-from one leaves the count at 500
    // more.
    files::PathLock moved = std::move(held.front());
    held.erase(held.begin());
    EXPECT_EQ(files::detail::pathLocks().size(), before + 500);
    // Releasing removes the entry: 500 becomes 499.
    moved.unlock();
    moved.unlock();  // a second release does nothing
    EXPECT_EQ(files::detail::pathLocks().size(), before + 499);
  }
  // Each returned lock is discarded at the end of its statement, so the table is back to its
  // starting size after every round.
  for (int i = 0; i < 500; ++i)
    (void)files::lockPath(dir.path() / "one at a time" / std::to_string(i));
  EXPECT_EQ(files::detail::pathLocks().size(), before);
}

TEST(PathLocks, AWaiterGetsThePathOnlyOnceItsHolderLetsGo) {
  TempDir dir("core");
  const fs::path env = dir.path() / "site" / ".env";
  // The key comes from the clean spelling; the two spellings below clean to the same key.
  const std::string key = files::detail::pathLockKey(env);
  auto held = files::lockPath(dir.path() / "site" / "." / ".env");
  std::atomic<bool> got{false};
  auto waiter = std::async(std::launch::async, [&] {
    auto lock = files::lockPath(dir.path() / "other" / ".." / "site" / ".env");
    got = true;
  });
  // Registered as waiting for the same lock (two users), it cannot have it while it is held.
  ASSERT_TRUE(
      tavrik::testing::eventually([&] { return files::detail::pathLocks().users(key) == 2; }));
  EXPECT_FALSE(got);
  // A path nobody locked shows no users.
  EXPECT_EQ(files::detail::pathLocks().users(files::detail::pathLockKey(dir.path() / "x")), 0u);
  held.unlock();
  // get() returns only after the waiter has taken the lock and released it.
  waiter.get();
  EXPECT_TRUE(got);
  EXPECT_EQ(files::detail::pathLocks().users(key), 0u);
}

TEST(PathLocks, UsersOfOnePathNeverOverlap) {
  TempDir dir("core");
  // Three spellings of one file, which clean to a single key.
  const fs::path spellings[] = {dir.path() / "a" / "f", dir.path() / "a" / "." / "f",
                                dir.path() / "b" / ".." / "a" / "f"};
  constexpr int kThreads = 6, kRounds = 2000;
  std::atomic<int> inside{0}, overlaps{0};
  int counter = 0;  // guarded by the path's lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // (t + i) % 3 rotates the spellings so that threads contend across different spellings.
        auto lock = files::lockPath(spellings[(t + i) % 3]);
        // `inside` above 0 on entry means another thread holds the lock at the same time.
        if (inside.fetch_add(1) != 0) ++overlaps;
        int seen = counter;
        // The yield between reading and writing widens the window for a lost update, which would
        // leave the counter below 6 × 2000 = 12000.
        std::this_thread::yield();
        counter = seen + 1;
        inside.fetch_sub(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(counter, kThreads * kRounds);
  // All locks are released by now, so the table must be empty.
  EXPECT_EQ(files::detail::pathLocks().size(), 0u);
}
