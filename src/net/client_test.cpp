/*
 * Runs the client against the loopback HTTPS fixture, whose authority each request trusts through
 * req(). Routes are registered on the fixture before each call, and its request counts and
 * recorded headers show what the server received. The tests cover bodies and status text, the
 * https-only rule, certificate trust from a file or the setting, redirects and their limit, and
 * the download cases.
 */
#include "net/client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "net/client_test_fixture.hpp"
#include "net/curl_api.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/scoped_env.hpp"

namespace tavrik::net {
namespace {

namespace fs = std::filesystem;
using tavrik::testing::ScopedEnv;
using testing::Route;

TEST_F(ClientTest, GetsBodyAndStatus) {
  fx_->Handle("/hello", Route{.body = "hi there"});
  auto resp = Get(req("/hello"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message;
  EXPECT_EQ(resp->head.status, 200);
  EXPECT_EQ(resp->head.statusText, "200 OK");
  // "hi there" is 8 bytes, declared in the fixture's Content-Length.
  EXPECT_EQ(resp->head.contentLength, 8);
  EXPECT_EQ(resp->body, "hi there");
}

TEST_F(ClientTest, ReportsStatusTextOfOtherAnswers) {
  // No route is registered, so the fixture answers 404 itself.
  auto resp = Get(req("/missing"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message;
  EXPECT_EQ(resp->head.status, 404);
  EXPECT_EQ(resp->head.statusText, "404 Not Found");
}

TEST_F(ClientTest, RefusesPlainHttp) {
  Request r = req("/hello");
  r.url = "http://127.0.0.1:" + std::to_string(fx_->port()) + "/hello";
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(resp.error().message, "refusing non-https address \"" + r.url + "\"");
  // A count of zero shows that the refusal happens before any connection.
  EXPECT_EQ(fx_->requests("/hello"), 0);
}

TEST_F(ClientTest, RejectsServerNotSignedByTrustedAuthority) {
  fx_->Handle("/hello", Route{.body = "hi"});
  Request r = req("/hello");
  // With neither the request's file nor the setting, only the system's anchors remain, and they do
  // not include the fixture's authority.
  r.caFile.clear();
  ScopedEnv bundle("TAVRIK_CA_BUNDLE", std::nullopt);
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().message.starts_with("get " + r.url + ": ")) << resp.error().message;
}

// A certificate file or folder built into libcurl is a path of this system, never one of the
// machine that built it ("/etc/ssl/certs" names nothing on Windows, or whatever the current drive
// happens to hold there).
TEST(CurlLibrary, BuiltInCertificateLocationsArePathsOfThisSystem) {
  auto api = curlApi();
  ASSERT_TRUE(api.has_value()) << api.error().message;
  const curl_version_info_data* info = (*api)->version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  for (const char* location : {info->cainfo, info->capath}) {
    if (location == nullptr) continue;
    EXPECT_TRUE(platform::utf8ToPath(location).is_absolute())
        << "libcurl names " << location << " as its certificate location";
  }
}

TEST_F(ClientTest, TrustsBundleFromSetting) {
  fx_->Handle("/hello", Route{.body = "hi"});
  Request r = req("/hello");
  r.caFile.clear();
  // The lambda keeps the setting in force for this one call only.
  auto resp = [&] {
    ScopedEnv bundle("TAVRIK_CA_BUNDLE", fx_->caFile());
    return Get(r);
  }();
  ASSERT_TRUE(resp.has_value()) << resp.error().message;
  EXPECT_EQ(resp->body, "hi");
}

TEST_F(ClientTest, FollowsRedirectsKeepingHeaders) {
  fx_->Handle("/a", Route{.redirectTo = "/b"});
  fx_->Handle("/b", Route{.redirectTo = "/c"});
  fx_->Handle("/c", Route{.body = "end"});
  Request r = req("/a");
  r.headers = {{"User-Agent", "TavrikServer/1.0"}};
  auto resp = Get(r);
  ASSERT_TRUE(resp.has_value()) << resp.error().message;
  EXPECT_EQ(resp->body, "end");
  // The header reached both the first and the last request of the chain from /a through /b to /c.
  EXPECT_EQ(fx_->lastHeader("/a", "User-Agent"), "TavrikServer/1.0");
  EXPECT_EQ(fx_->lastHeader("/c", "User-Agent"), "TavrikServer/1.0");
}

TEST_F(ClientTest, LimitsRedirects) {
  fx_->Handle("/loop", Route{.redirectTo = "/loop"});
  Request r = req("/loop");
  r.maxRedirects = 3;
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  // 4 is the first request plus the three redirects allowed; the next redirect fails the fetch.
  EXPECT_EQ(fx_->requests("/loop"), 4);
}

TEST_F(ClientTest, RefusesRedirectToPlainHttp) {
  // The http target is refused by the redirect protocol limit, so port 1 is never contacted.
  fx_->Handle("/a", Route{.redirectTo = "http://127.0.0.1:1/x"});
  auto resp = Get(req("/a"));
  EXPECT_FALSE(resp.has_value());
}

TEST_F(ClientTest, FailsWhenNothingListens) {
  // The request is built while the port is still known; after Stop nothing listens there.
  Request r = req("/hello");
  fx_->Stop();
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().message.starts_with("get " + r.url + ": ")) << resp.error().message;
}

TEST_F(ClientTest, DownloadStreamsWithDeclaredLength) {
  // 300 KiB, 307200 bytes, sent with a Content-Length, so every progress call carries that total.
  std::string body(300 * 1024, 'x');
  fx_->Handle("/f.zip", Route{.body = body});
  std::vector<std::pair<int64_t, int64_t>> seen;
  auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip",
                             [&](int64_t n, int64_t total) { seen.emplace_back(n, total); });
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->contentLength, static_cast<int64_t>(body.size()));
  EXPECT_EQ(files::readFile(dir_ / "f.zip").value(), body);
  EXPECT_FALSE(fs::exists(dir_ / "f.zip.tmp"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, static_cast<int64_t>(body.size()));
  for (const auto& s : seen) EXPECT_EQ(s.second, static_cast<int64_t>(body.size()));
}

TEST_F(ClientTest, DownloadWithoutDeclaredLength) {
  std::string body(200 * 1024, 'y');
  // A chunked answer declares no length, so both the head and the callback see -1.
  fx_->Handle("/f.zip", Route{.body = body, .chunked = true});
  int64_t lastTotal = 0;
  auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip",
                             [&](int64_t, int64_t total) { lastTotal = total; });
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->contentLength, -1);
  EXPECT_EQ(lastTotal, -1);
  EXPECT_EQ(files::readFile(dir_ / "f.zip").value(), body);
}

TEST_F(ClientTest, DownloadOfOtherStatusCreatesNoFile) {
  // A 503 is a successful fetch, and FileSink never opens the file.
  fx_->Handle("/f.zip", Route{.status = 503, .body = "busy"});
  auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip");
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->statusText, "503 Service Unavailable");
  EXPECT_FALSE(fs::exists(dir_ / "f.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "f.zip.tmp"));
}

TEST_F(ClientTest, DownloadIntoMissingDirectoryFailsOnOpen) {
  fx_->Handle("/f.zip", Route{.body = "data"});
  fs::path dest = dir_ / "nope" / "f.zip";
  auto head = DownloadToFile(req("/f.zip"), dest);
  ASSERT_FALSE(head.has_value());
  // FileSink::Begin fails to open "<dest>.tmp" because the folder does not exist, and the error
  // names the temporary path.
  EXPECT_EQ(head.error().message, "open " + dest.string() + ".tmp: no such file or directory");
}

}  // namespace
}  // namespace tavrik::net
