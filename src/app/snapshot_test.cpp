/*
 * Exercises writeSnapshot, CreateSnapshot and copySiteFiles on small site trees built in temporary
 * folders, then inspects the results: archives through readZip and through the system's unzip,
 * copied trees file by file. The cases about files that cannot be read call lockOneFile first and
 * then runUnprivileged, whose forked child loses root so that mode bits are actually enforced; the
 * child's error message comes back to the test through a pipe. Because the child changes only its
 * own credentials, the test process keeps its rights for the checks that follow.
 */
#include "app/snapshot.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "app/engine.hpp"
#include "app/test_zip.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "zipfile/zip_api.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::app::testing::readZip;
using tavrik::app::testing::ZipEntry;
using tavrik::testing::TempDir;

namespace {

// Makes the parent folders, then writes `content` with `mode`; an ASSERT here returns only from
// put, so the calling test goes on after a failed write.
void put(const fs::path& file, const std::string& content = "x", fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(files::writeFile(file, content, mode));
}

// Collects only the command's standard output, read to the end; callers that want the error text
// add "2>&1" to `cmd`.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The names that `unzip -l` lists, in its order.
std::vector<std::string> unzipNames(const fs::path& archive) {
  std::istringstream in(run("unzip -l '" + archive.string() + "'"));
  std::vector<std::string> names;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    // unzip -l prints a header, a dashed line, one row per entry, another dashed line and the
    // totals: the first dashed line opens the table and the second ends it.
    if (line.starts_with("---------")) {
      if (inTable) break;
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    std::istringstream words(line);
    std::string length, date, time, name;
    words >> length >> date >> time;
    // The name is the rest of the row after length, date and time, so names containing spaces stay
    // whole.
    std::getline(words >> std::ws, name);
    names.push_back(name);
  }
  return names;
}

// Runs `fn` in a child process without administrator rights (as "nobody" when we are root),
// so that a file of mode 0600 owned by root really cannot be read; returns what `fn` returned.
std::string runUnprivileged(const fs::path& tree, const std::function<std::string()>& fn) {
  // The child writes its result into fds[1] and the parent reads fds[0] until end of file.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group is dropped before the user, because once the user is no longer root setgid would
    // fail; exit code 2 makes the parent's status check fail.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string result = fn();
    // _exit skips the exit handlers and test framework teardown inherited from the parent, so the
    // child only reports its result.
    ssize_t ignored = ::write(fds[1], result.data(), result.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[4096];
  // End of file arrives only when no write end is open, which is why the parent closes its own
  // copy of fds[1] before reading.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tree;
  return result;
}

// Hands the tree to "nobody" except `secret`, which only root may read.
void lockOneFile(const fs::path& tree, const fs::path& secret) {
  // As root, lchown changes links themselves rather than their targets, handing the whole tree to
  // the child's user; the secret then goes back to root so that with 0600 only root can read it.
  if (::geteuid() == 0) {
    for (const auto& e : fs::recursive_directory_iterator(tree))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(secret.c_str(), 0, 0), 0);
  }
  fs::permissions(secret, fs::perms(0600));
  // Without root the test user owns the secret, so 0600 would still let it read; removing every
  // bit makes the read fail.
  if (::geteuid() != 0) fs::permissions(secret, fs::perms::none);
}

// Only exact top-level names are left out: vendor.json, vendor-old, node_modules.txt and
// public/vendor all stay, and the empty storage/empty folder gives no entry because no directory
// entries are written.
TEST(Snapshot, LeavesOutOnlyTheTopLevelVendorAndNodeModulesFolders) {
  TempDir tmp("snapshot");
  const fs::path site = tmp.path() / "shop";
  put(site / "vendor" / "autoload.php");
  put(site / "node_modules" / "left-pad" / "index.js");
  put(site / "vendor.json", "{\"a\":1}");
  put(site / "vendor-old" / "x", "old");
  put(site / "node_modules.txt", "notes");
  put(site / "public" / "vendor" / "y", "asset");
  put(site / "app" / "Models" / "User.php", "<?php class User {}");
  put(site / "artisan", "#!/usr/bin/env php", fs::perms(0755));
  fs::create_directories(site / "storage" / "empty");
  fs::create_symlink("app/Models/User.php", site / "user-link");
  fs::create_symlink("/etc/hostname", site / "outside-link");

  const fs::path archive = tmp.path() / "shop_snapshot_1.zip";
  auto st = app::writeSnapshot(site, archive);
  ASSERT_TRUE(st) << st.error().message;

  // Lexical order by bytes: "app/..." precedes "artisan" because 'p' < 'r', and "vendor-old/x"
  // precedes "vendor.json" because '-' (0x2D) < '.' (0x2E).
  const std::vector<std::string> expected = {
      "app/Models/User.php", "artisan",   "node_modules.txt", "outside-link",
      "public/vendor/y",     "user-link", "vendor-old/x",     "vendor.json"};
  auto entries = readZip(archive);
  std::vector<std::string> names;
  for (const auto& [name, e] : entries) {
    names.push_back(name);
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << name;
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(unzipNames(archive), expected);

  std::map<std::string, ZipEntry> byName(entries.begin(), entries.end());
  EXPECT_EQ(byName["app/Models/User.php"].content, "<?php class User {}");
  // The mode holds the file type bits above the permissions: 0100000 for a regular file plus 0644,
  // and 0120000 marks a link.
  EXPECT_EQ(byName["app/Models/User.php"].mode, 0100644u);
  EXPECT_EQ(byName["artisan"].mode, 0100755u);
  // Links are kept as links: the archive holds the target, never what it points at.
  EXPECT_EQ(byName["outside-link"].content, "/etc/hostname");
  EXPECT_EQ(byName["outside-link"].mode & 0170000, 0120000u);

  // unzip restores the tree, links as links.
  const fs::path out = tmp.path() / "restored";
  run("unzip -q '" + archive.string() + "' -d '" + out.string() + "'");
  EXPECT_EQ(*files::readFile(out / "vendor-old" / "x"), "old");
  EXPECT_EQ(fs::read_symlink(out / "user-link"), "app/Models/User.php");
  EXPECT_FALSE(fs::exists(out / "vendor"));
}

// Only folders and no extras give zero entries, which unzip reports as an empty zipfile; writing
// twice to the same path then shows the second archive replacing the first.
TEST(Snapshot, EmptySiteGivesAnEmptyArchiveAndASecondSnapshotReplacesTheFirst) {
  TempDir tmp("snapshot-empty");
  const fs::path site = tmp.path() / "site";
  fs::create_directories(site / "only" / "folders");
  const fs::path archive = tmp.path() / "site_snapshot_7.zip";
  ASSERT_TRUE(app::writeSnapshot(site, archive));
  EXPECT_TRUE(readZip(archive).empty());
  EXPECT_NE(run("unzip -l '" + archive.string() + "' 2>&1").find("zipfile is empty"),
            std::string::npos);

  put(site / "a.txt", "first");
  ASSERT_TRUE(app::writeSnapshot(site, archive));
  put(site / "a.txt", "second");
  ASSERT_TRUE(app::writeSnapshot(site, archive));
  auto entries = readZip(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.content, "second");
}

TEST(Snapshot, UnreadableFileFailsAndLeavesNoArchive) {
  TempDir tmp("snapshot-unreadable");
  const fs::path site = tmp.path() / "site";
  const fs::path backups = tmp.path() / "backups";
  put(site / "a.txt");
  put(site / "config" / "secret.php", "<?php");
  put(site / "z.txt");
  fs::create_directories(backups);
  // The whole temporary folder is handed over so the unprivileged child can also create files in
  // backups.
  lockOneFile(tmp.path(), site / "config" / "secret.php");
  const fs::path archive = backups / "site_snapshot_9.zip";
  std::string message = runUnprivileged(tmp.path(), [&] {
    auto st = app::writeSnapshot(site, archive);
    return st ? std::string("succeeded") : st.error().message;
  });
  // The error names the path relative to the site and a lowercase reason; an empty backups folder
  // shows the temporary archive was removed as well.
  EXPECT_EQ(message, "read config/secret.php: permission denied");
  EXPECT_TRUE(fs::is_empty(backups));
}

TEST(Snapshot, WithoutLibzipFailsNamingItAndLeavesNoArchive) {
  TempDir tmp("snapshot-nozip");
  const fs::path site = tmp.path() / "site";
  const fs::path backups = tmp.path() / "backups";
  put(site / "a.txt", "kept");
  fs::create_directories(backups);
  const fs::path archive = backups / "site_snapshot_5.zip";
  // setZipLibrary returns the library in use, which is put back before any assertion so that a
  // failure here cannot break later tests.
  std::string previous = zipfile::setZipLibrary("libtavrik-nozip.so.4");
  auto st = app::writeSnapshot(site, archive);
  zipfile::setZipLibrary(previous);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "write " + archive.string() +
                                    ": cannot load libtavrik-nozip.so.4: cannot open shared object "
                                    "file: No such file or directory");
  EXPECT_TRUE(fs::is_empty(backups));

  // With the library restored, the same call into the same archive path succeeds.
  ASSERT_TRUE(app::writeSnapshot(site, archive));
  auto entries = readZip(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second.content, "kept");
}

TEST(Snapshot, ThroughTheEngineNamesTheArchiveBySiteAndTime) {
  TempDir tmp("snapshot-engine");
  app::EngineOptions opts;
  opts.startServices = false;
  opts.hostsFile = tmp.path() / "hosts";
  auto engine = app::NewServerEngine((tmp.path() / "base").string(), opts);
  ASSERT_TRUE(engine) << engine.error().message;
  domain::Site site;
  site.ID = "id-shop";
  site.Name = "shop";
  site.Domain = "shop.test";
  // The site lives outside the base folder, yet its archive must still land in base/backups, which
  // is removed first so CreateSnapshot has to create it.
  site.Path = (tmp.path() / "elsewhere" / "shop").string();
  put(fs::path(site.Path) / "index.php", "<?php echo 1;");
  ASSERT_TRUE((*engine)->store().SaveSite(site));
  fs::remove_all(tmp.path() / "base" / "backups");

  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = seconds();
  auto path = app::CreateSnapshot(**engine, "shop");
  const auto after = seconds();
  ASSERT_TRUE(path) << path.error().message;
  const fs::path p(*path);
  EXPECT_EQ(p.parent_path(), tmp.path() / "base" / "backups");
  const std::string name = p.filename().string();
  ASSERT_TRUE(name.starts_with("shop_snapshot_") && name.ends_with(".zip")) << name;
  // "shop_snapshot_" is 14 characters and ".zip" 4, so for "shop_snapshot_42.zip" (20 characters)
  // substr(14, 2) yields "42".
  const long long t = std::stoll(name.substr(14, name.size() - 18));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  // The site's one file between the manifest and the list of folders.
  std::vector<std::string> names;
  for (const auto& [entry, e] : readZip(p)) names.push_back(entry);
  // No services run, so there is no dump: the manifest comes first and the folder list last.
  EXPECT_EQ(names, (std::vector<std::string>{".tavrik-snapshot/manifest.json", "index.php",
                                             ".tavrik-snapshot/folders"}));

  auto missing = app::CreateSnapshot(**engine, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "site '' not found");
}

// Unlike a snapshot, the copy leaves out only .git and node_modules at the top, so vendor and the
// other dot files are copied.
TEST(CopySiteFiles, CopiesTheProjectOverTheFreshInstall) {
  TempDir tmp("copy");
  const fs::path from = tmp.path() / "shop";
  const fs::path to = tmp.path() / "shop-staging";
  const fs::path outside = tmp.path() / "outside";
  put(from / ".git" / "config", "[core]");
  put(from / ".gitignore", "/vendor\n");
  put(from / ".github" / "workflows" / "ci.yml", "on: push");
  put(from / ".gitattributes", "* text=auto");
  put(from / "node_modules" / "a" / "index.js");
  put(from / "vendor" / "autoload.php", "<?php // vendor");
  put(from / ".env", "APP_NAME=shop\nDB_DATABASE=shop\n");
  put(from / "public" / "index.php", "<?php echo 'changed';");
  put(from / "bin" / "tool", "#!/bin/sh", fs::perms(0755));
  put(from / "config" / "app.php", "<?php return [];");
  fs::create_directories(from / "private");
  fs::permissions(from / "private", fs::perms(0750));
  fs::create_symlink("../public/index.php", from / "bin" / "entry");
  fs::create_symlink(outside, from / "outside-link");

  // What the fresh install left: files the copy must replace, one it must keep, and links that
  // must not be written through.
  put(to / ".env", "APP_NAME=shop-staging\n");
  put(to / "public" / "index.php", "<?php echo 'fresh';");
  put(to / "keep.txt", "from the install");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, to / "config");
  put(outside / "untouched", "u");
  fs::create_symlink(outside / "untouched", to / ".gitignore");

  auto st = app::copySiteFiles(from, to);
  ASSERT_TRUE(st) << st.error().message;

  EXPECT_FALSE(fs::exists(to / ".git"));
  EXPECT_FALSE(fs::exists(to / "node_modules"));
  const std::vector<std::pair<std::string, std::string>> copied = {
      {".gitignore", "/vendor\n"},
      {".github/workflows/ci.yml", "on: push"},
      {".gitattributes", "* text=auto"},
      {"vendor/autoload.php", "<?php // vendor"},
      {".env", "APP_NAME=shop\nDB_DATABASE=shop\n"},
      {"public/index.php", "<?php echo 'changed';"},
      {"config/app.php", "<?php return [];"},
      {"keep.txt", "from the install"}};
  for (const auto& [rel, content] : copied) {
    EXPECT_EQ(files::readFile(to / rel).value_or("<missing>"), content) << rel;
    EXPECT_FALSE(fs::is_symlink(to / rel)) << rel;
  }
  EXPECT_FALSE(fs::is_symlink(to / "config"));
  // The outside folder still holds only its one file, so nothing was written through the config or
  // .gitignore links; both became real entries instead.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(*files::readFile(outside / "untouched"), "u");
  EXPECT_EQ(fs::status(to / "bin" / "tool").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(to / "private").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::read_symlink(to / "bin" / "entry"), "../public/index.php");
  // A link's target is copied unchanged, whether relative or absolute.
  EXPECT_EQ(fs::read_symlink(to / "outside-link"), outside);
}

// An unreadable file is skipped and named, while files sorted before and after it are still
// copied.
TEST(CopySiteFiles, NamesWhatCouldNotBeCopiedAndCopiesTheRest) {
  TempDir tmp("copy-unreadable");
  const fs::path from = tmp.path() / "shop";
  const fs::path to = tmp.path() / "shop-staging";
  put(from / "a.txt", "a");
  put(from / "config" / "secret.php", "<?php");
  put(from / "z.txt", "z");
  fs::create_directories(to);
  lockOneFile(tmp.path(), from / "config" / "secret.php");
  std::string message = runUnprivileged(tmp.path(), [&] {
    auto st = app::copySiteFiles(from, to);
    return st ? std::string("succeeded") : st.error().message;
  });
  EXPECT_EQ(message, "copy config/secret.php: permission denied");
  EXPECT_EQ(files::readFile(to / "a.txt").value_or(""), "a");
  EXPECT_EQ(files::readFile(to / "z.txt").value_or(""), "z");
}

}  // namespace
