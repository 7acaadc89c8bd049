// Updates swapped in on a disk that cannot take them: a full one, a read-only backups folder and a
// program file that cannot be moved, made with private mounts (the suite runs in its own mount
// namespace). The packages come from the loopback HTTPS fixture, as a real update's do.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/random.hpp"
#include "net/testing/https_fixture.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"
#include "updater/apply.hpp"
#include "updater/check.hpp"
#include "updater/https_test_fixture.hpp"

namespace tavrik::updater {
namespace {

namespace fs = std::filesystem;
using net::testing::Route;

std::string read(const fs::path& p) { return files::readFile(p).value_or("<missing>"); }

std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return random::toHex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// Everything under `dir` (relative paths), so that a leftover of any name shows.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Private mounts, taken down again in reverse order.
class Mounts {
 public:
  ~Mounts() {
    for (auto it = points_.rbegin(); it != points_.rend(); ++it)
      (void)platform::runCommand({"umount", {"-l", it->string()}, {}, {}, {}});
  }
  void tmpfs(const fs::path& at, const std::string& options) {
    ASSERT_TRUE(files::makeDirs(at));
    run({"-t", "tmpfs", "-o", options, "tmpfs", at.string()});
    points_.push_back(at);
  }
  void bind(const fs::path& from, const fs::path& onto) {
    run({"--bind", from.string(), onto.string()});
    points_.push_back(onto);
  }

 private:
  static void run(std::vector<std::string> args) {
    auto out = platform::runCommand({"mount", args, {}, {}, {}});
    ASSERT_TRUE(out && out->exitCode == 0) << (out ? out->err : out.error().message);
  }
  std::vector<fs::path> points_;
};

const std::string kOldServer(512 * 1024, 'o');

class SwapOnABadDisk : public HttpsUpdateTest {
 protected:
  // An installed server (512 KiB), launcher and dashboard.
  void install() {
    ASSERT_TRUE(files::makeDirs(base_ / "ui"));
    ASSERT_TRUE(files::writeFile(base_ / "tavrikd", kOldServer, fs::perms(0755)));
    ASSERT_TRUE(files::writeFile(base_ / "launcher", "old launcher", fs::perms(0755)));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "index.html", "old page"));
    before_ = listing(base_);
  }

  // Publishes a package whose server has `serverBytes` bytes and downloads it into `dir`.
  Result<fs::path> publishAndDownload(size_t serverBytes, const fs::path& dir) {
    const fs::path built = tmp_.path() / "built.zip";
    EXPECT_TRUE(tavrik::testing::writeZip(built, {{"tavrikd", std::string(serverBytes, 'n')},
                                                  {"launcher", "new launcher"},
                                                  {"ui/index.html", "new page"}}));
    const std::string bytes = read(built);
    fx_->Handle("/dl/tavrik-server-1.0.2.zip", Route{.body = bytes});
    UpdateInfo info{.Available = true,
                    .Latest = "1.0.2",
                    .DownloadURL = fx_->url("/dl/tavrik-server-1.0.2.zip"),
                    .SHA256 = sha256(bytes)};
    return Download(&info, dir);
  }

  // The installation is exactly as before the update, with nothing left over.
  void expectUntouched() {
    EXPECT_EQ(read(base_ / "tavrikd"), kOldServer);
    EXPECT_EQ(read(base_ / "launcher"), "old launcher");
    EXPECT_EQ(read(base_ / "ui" / "index.html"), "old page");
    EXPECT_EQ(listing(base_), before_);
  }

  tavrik::testing::TempDir tmp_{"updater-swap"};
  const fs::path base_ = tmp_.path() / "Tavrik O'Base";
  std::vector<std::string> before_;
  Mounts mounts_;
};

// A download that fills the disk leaves no partial package.
TEST_F(SwapOnABadDisk, ADownloadOntoAFullDiskLeavesNothing) {
  mounts_.tmpfs(base_, "size=256k");
  auto pkg = publishAndDownload(400 * 1024, base_ / "cache");
  ASSERT_FALSE(pkg);
  EXPECT_TRUE(pkg.error().message.ends_with("no space left on device")) << pkg.error().message;
  EXPECT_EQ(listing(base_), std::vector<std::string>{"cache"});
}

// The disk fills while the package is unpacked: refused before anything is stopped or replaced.
TEST_F(SwapOnABadDisk, APackageThatDoesNotFitIsRefusedBeforeTheSwap) {
  mounts_.tmpfs(base_, "size=1m");
  install();
  auto pkg = publishAndDownload(700 * 1024, tmp_.path() / "cache");
  ASSERT_TRUE(pkg) << pkg.error().message;
  for (bool sync : {true, false}) {
    auto st = sync ? ApplySync(*pkg, base_, true) : Apply(*pkg, base_, true, true);
    ASSERT_FALSE(st) << sync;
    EXPECT_TRUE(st.error().message.starts_with("could not unpack update: ")) << st.error().message;
    EXPECT_TRUE(st.error().message.ends_with("no space left on device")) << st.error().message;
    expectUntouched();
  }
}

// The package fits, but the backup of the previous server does not, or the backups folder is
// read-only, or the previous server cannot be moved aside: the swap reports the failure, and
// every file is the previous version's again.
struct SwapCase {
  const char* name;
  const char* size;  // of the disk the installation is on
  void (*breakDisk)(Mounts&, const fs::path& base, const fs::path& scratch);
  const char* reason;  // what the failure report names
  bool backedUp;       // the backups were taken before the failure
};

class SwapFailure : public SwapOnABadDisk, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapFailure, PutsTheInstallationBackAndSaysWhy) {
  mounts_.tmpfs(base_, std::string("size=") + GetParam().size);
  install();
  auto pkg = publishAndDownload(300 * 1024, tmp_.path() / "cache");
  ASSERT_TRUE(pkg) << pkg.error().message;
  ASSERT_TRUE(files::makeDirs(base_ / "backups"));
  ASSERT_TRUE(files::makeDirs(base_ / "logs"));
  GetParam().breakDisk(mounts_, base_, tmp_.path());
  before_ = listing(base_);

  auto st = ApplySync(*pkg, base_, true);
  ASSERT_FALSE(st);
  const std::string& why = st.error().message;
  EXPECT_TRUE(
      why.starts_with("update swap failed: exit status 1: update failed, the previous "
                      "version is kept: "))
      << why;
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  EXPECT_NE(read(base_ / "logs" / "tavrikd.out.log").find("[UPDATE] update failed"),
            std::string::npos);
  // The report in the server log, and the backups when they could be taken, are the additions.
  std::vector<std::string> want = before_;
  want.push_back("logs/tavrikd.out.log");
  if (GetParam().backedUp) {
    want.push_back("backups/tavrikd.bak");
    want.push_back("backups/launcher.bak");
    EXPECT_EQ(read(base_ / "backups" / "tavrikd.bak"), kOldServer);
    EXPECT_EQ(read(base_ / "backups" / "launcher.bak"), "old launcher");
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listing(base_), want);
  EXPECT_EQ(read(base_ / "tavrikd"), kOldServer);
  EXPECT_EQ(read(base_ / "launcher"), "old launcher");
  EXPECT_EQ(read(base_ / "ui" / "index.html"), "old page");
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SwapFailure,
    ::testing::Values(
        SwapCase{"FullForTheBackup", "1m", [](Mounts&, const fs::path&, const fs::path&) {},
                 "No space left on device", false},
        SwapCase{"ReadOnlyBackups", "4m",
                 [](Mounts& m, const fs::path& base, const fs::path&) {
                   m.tmpfs(base / "backups", "ro");
                 },
                 "Read-only file system", false},
        // The dashboard and launcher are already in place when the server cannot follow.
        SwapCase{"ServerCannotMove", "4m",
                 [](Mounts& m, const fs::path& base, const fs::path& scratch) {
                   ASSERT_TRUE(files::writeFile(scratch / "pinned", kOldServer));
                   m.bind(scratch / "pinned", base / "tavrikd");
                 },
                 "Device or resource busy", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A detached update that fails brings the previous server back, which says so when it starts and
// keeps the settings of the one before it, the secret ones included.
TEST_F(SwapOnABadDisk, AFailedDetachedUpdateRestartsThePreviousServerWithItsSettings) {
  mounts_.tmpfs(base_, "size=1m");
  install();
  const std::string server =
      "#!/bin/sh\necho \"error=$TAVRIK_UPDATE_ERROR password=$TAVRIK_MYSQL_ROOT_PASSWORD\"\n";
  ASSERT_TRUE(
      files::writeFile(base_ / "tavrikd", server + std::string(500 * 1024, '#'), fs::perms(0755)));
  auto pkg = publishAndDownload(300 * 1024, tmp_.path() / "cache");
  ASSERT_TRUE(pkg) << pkg.error().message;

  tavrik::testing::ScopedEnv password("TAVRIK_MYSQL_ROOT_PASSWORD", "custom 'pw'");
  auto st = Apply(*pkg, base_, true, true);
  ASSERT_TRUE(st) << st.error().message;
  const fs::path log = base_ / "logs" / "tavrikd.out.log";
  ASSERT_TRUE(tavrik::testing::eventually(
      [&] { return read(log).find("error=") != std::string::npos; }, std::chrono::seconds(20)))
      << read(base_ / "logs" / "run-update.sh.log");
  const std::string out = read(log);
  EXPECT_NE(out.find("[UPDATE] update failed, the previous version is kept: "), std::string::npos)
      << out;
  EXPECT_NE(out.find("error=cp: "), std::string::npos) << out;
  EXPECT_NE(out.find("No space left on device password=custom 'pw'\n"), std::string::npos) << out;
  EXPECT_TRUE(read(base_ / "tavrikd").starts_with(server));
  EXPECT_FALSE(fs::exists(base_ / "run-update.sh"));
}

}  // namespace
}  // namespace tavrik::updater
