/*
 * Tests of manifest decoding, platform package choice, the update check, package file naming and
 * the verified download. The network tests run against the HTTPS test fixture's server, which
 * serves fixed routes on fx_ and counts requests per path. Download tests share one cache folder
 * and check after each failure that no file was left behind.
 */
#include "updater/check.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "updater/https_test_fixture.hpp"

namespace tavrik::updater {
namespace {

namespace fs = std::filesystem;
using net::testing::Route;

// sha256("package bytes")
constexpr const char* kBody = "package bytes";
// Stored in lower case. One test upper-cases it to check that the comparison ignores case.
constexpr const char* kDigest = "2e547448dcd0f2fcd9dbc386d33f1553369883451898177559bcf3e3b1083d16";

// serveManifest replaces the /version.json route. check uses a 5-second timeout and the build's
// own platform.
class UpdaterCheckTest : public HttpsUpdateTest {
 protected:
  void serveManifest(const std::string& json) { fx_->Handle("/version.json", Route{.body = json}); }
  Result<UpdateInfo> check(const std::string& current) {
    return Check(fx_->url("/version.json"), current, std::chrono::seconds(5));
  }
  // Errors are ignored, so a folder that does not exist lists as empty.
  std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      out.push_back(e.path().filename().string());
    return out;
  }

  tavrik::testing::TempDir tmp_{"updater-check"};
  // Not created by the fixture. Download creates it through makeDirs.
  fs::path cache_ = tmp_.path() / "cache";
};

// A size of 12345678901 does not fit in 32 bits and reads back whole into the 64-bit field. The
// "extra" object is ignored.
TEST(DecodeManifest, ReadsEveryFieldAndIgnoresUnknownKeys) {
  auto m = decodeManifest(R"({"product":"tavrik-server","channel":"stable","latest_version":"1.2.0",
    "min_version":"1.0.0","published_at":"2026-12-01T10:00:00+01:00","release_notes":"fixes",
    "download_url":"https://h/p.zip","zip_sha256":"AB","size_bytes":12345678901,
    "files":[{"path":"tavrikd","sha256":"cd","size_bytes":7}],"extra":{"x":1}})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->LatestVersion, "1.2.0");
  EXPECT_EQ(m->PublishedAt, "2026-12-01T10:00:00+01:00");
  EXPECT_EQ(m->SizeBytes, 12345678901);
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Path, "tavrikd");
  EXPECT_EQ(m->Files[0].SizeBytes, 7);

  // A null published_at leaves the optional empty instead of failing.
  auto nulls = decodeManifest(R"({"latest_version":"1.0.2","published_at":null})");
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_FALSE(nulls->PublishedAt.has_value());
}

// In order: a time that is not RFC 3339, a number as a string, a string as a size, a fractional
// size, a top-level array, truncated text and a files object instead of a list.
TEST(DecodeManifest, RefusesMalformedDocuments) {
  for (const char* text :
       {R"({"published_at":"yesterday"})", R"({"latest_version":3})", R"({"size_bytes":"12"})",
        R"({"size_bytes":1.5})", "[]", "{", R"({"files":{"path":"x"}})"}) {
    EXPECT_FALSE(decodeManifest(text)) << text;
  }
}

TEST(DecodeManifest, ReadsEachPlatformsPackage) {
  auto m = decodeManifest(R"({"latest_version":"1.2.0","download_url":"https://h/w.zip",
    "packages":{"windows":{"download_url":"https://h/w.zip","zip_sha256":"aa","size_bytes":3},
                "linux":{"download_url":"https://h/l.zip","zip_sha256":"bb","size_bytes":4}}})");
  ASSERT_TRUE(m) << m.error().message;
  ASSERT_EQ(m->Packages.size(), 2u);
  EXPECT_EQ(m->Packages["linux"].DownloadURL, "https://h/l.zip");
  EXPECT_EQ(m->Packages["linux"].ZipSHA256, "bb");
  EXPECT_EQ(m->Packages["linux"].SizeBytes, 4);
  EXPECT_EQ(m->Packages["windows"].DownloadURL, "https://h/w.zip");
  // A packages array, a package given as a string, and a size given as a string are each refused.
  for (const char* text : {R"({"packages":[]})", R"({"packages":{"linux":"https://h/l.zip"}})",
                           R"({"packages":{"linux":{"size_bytes":"4"}}})"})
    EXPECT_FALSE(decodeManifest(text)) << text;
}

// Checks the choice of package per platform for manifests listing both platforms, only one of
// them, or no packages object at all.
TEST(UpdateFor, EachPlatformTakesItsOwnPackage) {
  const char* both = R"({"latest_version":"1.2.0","download_url":"https://h/top.zip",
    "zip_sha256":"tt","size_bytes":1,
    "packages":{"windows":{"download_url":"https://h/w.zip","zip_sha256":" ww ","size_bytes":2},
                "linux":{"download_url":"https://h/l.zip","zip_sha256":"ll","size_bytes":3}}})";
  const char* windowsOnly = R"({"latest_version":"1.2.0","download_url":"https://h/top.zip",
    "zip_sha256":"tt","size_bytes":1,"packages":{"windows":{"download_url":"https://h/w.zip",
    "zip_sha256":"ww","size_bytes":2}}})";
  const char* linuxOnly = R"({"latest_version":"1.2.0","download_url":"https://h/top.zip",
    "zip_sha256":"tt","size_bytes":1,"packages":{"linux":{"download_url":"https://h/l.zip",
    "zip_sha256":"ll","size_bytes":3}}})";
  const char* single = R"({"latest_version":"1.2.0","download_url":"https://h/top.zip",
    "zip_sha256":"tt","size_bytes":1})";
  struct Case {
    const char* manifest;
    const char* platform;
    bool available;
    const char *url, *sha;
    int64_t size;
  } cases[] = {
      {both, "windows", true, "https://h/w.zip", "ww", 2},
      {both, "linux", true, "https://h/l.zip", "ll", 3},
      // Without an entry of its own, Windows takes the top-level fields, which are its package;
      // another platform is never offered a package built for Windows.
      {linuxOnly, "windows", true, "https://h/top.zip", "tt", 1},
      {windowsOnly, "linux", false, "", "", 0},
      // A manifest of one platform's release offers its package as it always has.
      {single, "linux", true, "https://h/top.zip", "tt", 1},
      {single, "windows", true, "https://h/top.zip", "tt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + c.manifest);
    auto m = decodeManifest(c.manifest);
    ASSERT_TRUE(m) << m.error().message;
    // "1.1.0" is older than "1.2.0" in every case, so Available depends only on whether a package
    // was chosen.
    UpdateInfo info = updateFor(*m, "1.1.0", c.platform);
    EXPECT_EQ(info.Available, c.available);
    EXPECT_EQ(info.Current, "1.1.0");
    EXPECT_EQ(info.Latest, "1.2.0");
    EXPECT_EQ(info.DownloadURL, c.url);
    EXPECT_EQ(info.SHA256, c.sha);
    EXPECT_EQ(info.SizeBytes, c.size);
  }
  // Not newer: nothing to take, whichever package is listed.
  auto m = decodeManifest(both);
  ASSERT_TRUE(m);
  // An equal version is not offered, even though a linux package exists.
  EXPECT_FALSE(updateFor(*m, "1.2.0", "linux").Available);
}

// The expected package depends on the build: programFileName tells whether it is the Windows one.
TEST_F(UpdaterCheckTest, TheCheckOffersThisBuildsPlatformPackage) {
  serveManifest(R"({"latest_version":"1.0.2","download_url":"https://x/w.zip","zip_sha256":"ww",
    "packages":{"windows":{"download_url":"https://x/w.zip","zip_sha256":"ww"},
                "linux":{"download_url":"https://x/l.zip","zip_sha256":"ll"}}})");
  auto info = check("1.0.1");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->Available);
  const bool windows = platform::programFileName("tavrikd") == "tavrikd.exe";
  EXPECT_EQ(packagePlatform(), windows ? "windows" : "linux");
  EXPECT_EQ(info->DownloadURL, windows ? "https://x/w.zip" : "https://x/l.zip");
  EXPECT_EQ(info->SHA256, windows ? "ww" : "ll");
}

// A single-platform manifest's top-level fields reach UpdateInfo unchanged, except the digest.
TEST_F(UpdaterCheckTest, ReportsANewerVersionWithTheManifestFields) {
  serveManifest(R"({"latest_version":"1.0.2","release_notes":"notes","download_url":
    "https://x/p.zip","zip_sha256":"  ABCDEF \n","size_bytes":42})");
  auto info = check("1.0.1");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->Available);
  EXPECT_EQ(info->Current, "1.0.1");
  EXPECT_EQ(info->Latest, "1.0.2");
  EXPECT_EQ(info->ReleaseNotes, "notes");
  EXPECT_EQ(info->DownloadURL, "https://x/p.zip");
  // Blanks and the newline around the digest are trimmed, but its letter case is kept.
  EXPECT_EQ(info->SHA256, "ABCDEF");
  EXPECT_EQ(info->SizeBytes, 42);
}

TEST_F(UpdaterCheckTest, AvailableOnlyForAStrictlyNewerVersion) {
  struct Case {
    const char* latest;
    const char* current;
    bool available;
  };
  // A "v" prefix still compares as newer, and a release candidate of the same version does not.
  // min_version 9.9.9 plays no part in availability.
  for (const Case& c :
       {Case{"1.0.1", "1.0.1", false}, Case{"", "1.0.1", false}, Case{"   ", "0.0.0", false},
        Case{"1.0.2", "1.0.1", true}, Case{"v2.0.0", "1.9.9", true},
        Case{"1.0.1-rc1", "1.0.1", false}, Case{"1.0.0", "1.0.1", false}}) {
    serveManifest(std::string(R"({"latest_version":")") + c.latest + R"(","min_version":"9.9.9"})");
    auto info = check(c.current);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->Available, c.available) << c.latest << " vs " << c.current;
  }
}

// Covers one manifest that fails to decode, one non-200 status and one server that does not
// answer.
TEST_F(UpdaterCheckTest, FailuresCarryTheirMessages) {
  serveManifest(R"({"latest_version":"1.0.2","published_at":"yesterday"})");
  auto bad = check("1.0.1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "invalid update manifest: parsing time \"yesterday\": not RFC 3339");

  fx_->Handle("/version.json", Route{.status = 404, .body = "nope"});
  auto missing = check("1.0.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "update server returned HTTP 404 Not Found");

  std::string url = fx_->url("/version.json");
  // Stops the server, so the same address now fails at the transport level.
  fx_->Stop();
  auto down = Check(url, "1.0.1", std::chrono::seconds(5));
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message.starts_with("update server unreachable: "))
      << down.error().message;
}

// An answer that never ends, or merely a huge one, is not read whole into memory; blanks are valid
// JSON, so only the size refuses this one.
TEST_F(UpdaterCheckTest, AManifestBeyondOneMebibyteIsRefused) {
  const std::string valid = R"({"latest_version":"1.0.2"})";
  for (bool chunked : {false, true}) {
    // 2 << 20 is 2097152 blanks, twice the limit. Both a sized body and a chunked one are refused
    // before they are read whole.
    fx_->Handle("/version.json",
                Route{.body = std::string(2 << 20, ' ') + valid, .chunked = chunked});
    auto big = check("1.0.1");
    ASSERT_FALSE(big) << "chunked " << chunked;
    EXPECT_EQ(big.error().message, "invalid update manifest: larger than 1024 KiB");
  }
  // Padding that keeps it within the limit is still a manifest.
  serveManifest(std::string(1000 * 1000, ' ') + valid);
  // 1000 * 1000 blanks plus the 26-byte object is 1000026 bytes, under the 1048576-byte limit.
  auto fine = check("1.0.1");
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_TRUE(fine->Available);
}

TEST(PackageFileName, FollowsTheAddressesLastElement) {
  struct Case {
    const char* url;
    const char* want;
  };
  // Shows the query cut, the letter case kept for ".ZIP", a trailing slash stripped, a backslash
  // treated as a separator, the fallback for "." and for a query-only address, and "..", which
  // passes through.
  for (const Case& c :
       {Case{"https://h/dl/pkg?token=a/b.zip", "pkg.zip"},
        Case{"https://h/dl/Tavrik-1.2.ZIP", "Tavrik-1.2.ZIP"},
        Case{"https://h/dl/tavrik.zip/", "tavrik.zip"}, Case{"https://h/dl\\win.zip", "win.zip"},
        Case{"https://h/dl/.", "tavrik-server-1.2.0.zip"},
        Case{"?only=query", "tavrik-server-1.2.0.zip"}, Case{"https://h/dl/..", "...zip"}}) {
    EXPECT_EQ(packageFileName(c.url, "1.2.0"), c.want) << c.url;
  }
}

TEST_F(UpdaterCheckTest, DownloadVerifiesADigestGivenInUpperCaseWithBlanks) {
  fx_->Handle("/dl/pkg", Route{.body = kBody});
  // The query "?x=1" is dropped from the saved name, giving "pkg.zip".
  UpdateInfo info{.Latest = "1.0.2", .DownloadURL = fx_->url("/dl/pkg?x=1")};
  info.SHA256 = "  " + std::string(kDigest) + " ";
  // The digest becomes upper case with surrounding blanks, and Download trims it and compares it
  // without regard to case.
  for (char& ch : info.SHA256) ch = static_cast<char>(std::toupper(ch));
  auto got = Download(&info, cache_);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, cache_ / "pkg.zip");
  EXPECT_EQ(files::readFile(*got).value_or(""), kBody);
  // Only the renamed package remains, so no part file was left behind.
  EXPECT_EQ(filesIn(cache_), std::vector<std::string>{"pkg.zip"});
}

TEST_F(UpdaterCheckTest, DownloadLeavesNothingBehindOnFailure) {
  fx_->Handle("/dl/pkg.zip", Route{.body = kBody});
  // Sixty-four zeros has the length of a SHA-256 digest but does not match the body.
  const std::string wrong(64, '0');
  UpdateInfo mismatch{.Latest = "1.0.2", .DownloadURL = fx_->url("/dl/pkg.zip"), .SHA256 = wrong};
  auto bad = Download(&mismatch, cache_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "checksum mismatch (expected " + wrong + ", got " + kDigest + ")");
  EXPECT_TRUE(filesIn(cache_).empty());

  UpdateInfo noDigest{.Latest = "1.0.2", .DownloadURL = fx_->url("/dl/pkg.zip"), .SHA256 = " "};
  auto unverified = Download(&noDigest, cache_);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().message, "no checksum provided for the update package");
  // The count is still 1 from the mismatch run: the blank-digest run never made a request.
  EXPECT_EQ(fx_->requests("/dl/pkg.zip"), 1) << "an unverifiable package is never fetched";

  UpdateInfo missing{.Latest = "1.0.2", .DownloadURL = fx_->url("/dl/gone.zip"), .SHA256 = kDigest};
  auto notFound = Download(&missing, cache_);
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().message, "download returned HTTP 404 Not Found");

  // The same server over plain http. Download refuses the address before making any request.
  UpdateInfo plain{.Latest = "1.0.2",
                   .DownloadURL = "http://127.0.0.1:" + std::to_string(fx_->port()) + "/dl/pkg.zip",
                   .SHA256 = kDigest};
  auto insecure = Download(&plain, cache_);
  ASSERT_FALSE(insecure);
  EXPECT_TRUE(insecure.error().message.starts_with("refusing non-https address"))
      << insecure.error().message;
  // Still 1, because the refused http address never reached the server.
  EXPECT_EQ(fx_->requests("/dl/pkg.zip"), 1);
  EXPECT_TRUE(filesIn(cache_).empty());

  // A package name taken by a folder: the rename's own reason is reported, and the partial file
  // is gone.
  ASSERT_TRUE(files::makeDirs(cache_ / "pkg.zip" / "inside"));
  // Renaming a probe file onto the non-empty folder captures the platform's own error text to
  // compare against.
  const fs::path probe = tmp_.path() / "probe";
  ASSERT_TRUE(files::writeFile(probe, "x"));
  std::error_code refused;
  fs::rename(probe, cache_ / "pkg.zip", refused);
  ASSERT_TRUE(refused);
  UpdateInfo blocked{.Latest = "1.0.2", .DownloadURL = fx_->url("/dl/pkg.zip"), .SHA256 = kDigest};
  auto renamed = Download(&blocked, cache_);
  ASSERT_FALSE(renamed);
  const std::string& why = renamed.error().message;
  EXPECT_TRUE(why.starts_with("rename " + (cache_ / "pkg.zip").string() + ".")) << why;
  EXPECT_TRUE(
      why.ends_with(".part to " + (cache_ / "pkg.zip").string() + ": " + files::errorText(refused)))
      << why;
  // Only the blocking folder is left, so the part file was removed after the failed rename.
  EXPECT_EQ(filesIn(cache_), std::vector<std::string>{"pkg.zip"});
  fs::remove_all(cache_ / "pkg.zip");

  // A blank address and a null info pointer both fail before anything else is checked.
  UpdateInfo blank{.Latest = "1.0.2", .DownloadURL = "  ", .SHA256 = kDigest};
  ASSERT_FALSE(Download(&blank, cache_));
  EXPECT_EQ(Download(&blank, cache_).error().message, "no download URL provided");
  EXPECT_EQ(Download(nullptr, cache_).error().message, "no download URL provided");
}

}  // namespace
}  // namespace tavrik::updater
