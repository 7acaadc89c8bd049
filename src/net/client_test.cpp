#include "net/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/curl_api.hpp"
#include "net/testing/https_fixture.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::net {
namespace {

namespace fs = std::filesystem;
using testing::HttpsFixture;
using testing::Route;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fx = HttpsFixture::Start();
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
  }

  Request req(const std::string& path) {
    Request r;
    r.url = fx_->url(path);
    r.caFile = fx_->caFile();
    return r;
  }

  std::unique_ptr<HttpsFixture> fx_;
  tavrik::testing::TempDir tmp_{"net-test"};
  fs::path dir_ = tmp_.path();
};

// A forward proxy on loopback that tunnels CONNECT requests and records their request lines.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;)
        tunnels_.emplace_back([this, client] { tunnel(client); });
    });
  }
  ~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : tunnels_) t.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void tunnel(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return (void)::close(client);
      head.append(buf, static_cast<size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + line.rfind(':') + 1)));
    if (line.starts_with("CONNECT 127.0.0.1:") &&
        ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      while (::poll(fds, 2, 10000) > 0) {
        int from = (fds[0].revents != 0) ? 0 : 1;
        ssize_t n = ::recv(fds[from].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(fds[1 - from].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
          break;
      }
    }
    ::close(upstream);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> tunnels_;  // touched by the acceptor only, until it is joined
  std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      platform::setEnvironment(name, value);
    else
      platform::unsetEnvironment(name);
  }
  ~ScopedEnv() {
    if (old_)
      platform::setEnvironment(name_, *old_);
    else
      platform::unsetEnvironment(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(ClientTest, GetsBodyAndStatus) {
  fx_->Handle("/hello", Route{.body = "hi there"});
  auto resp = Get(req("/hello"));
  ASSERT_TRUE(resp.has_value()) << resp.error().message;
  EXPECT_EQ(resp->head.status, 200);
  EXPECT_EQ(resp->head.statusText, "200 OK");
  EXPECT_EQ(resp->head.contentLength, 8);
  EXPECT_EQ(resp->body, "hi there");
}

TEST_F(ClientTest, ReportsStatusTextOfOtherAnswers) {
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
  EXPECT_EQ(fx_->requests("/hello"), 0);
}

TEST_F(ClientTest, RejectsServerNotSignedByTrustedAuthority) {
  fx_->Handle("/hello", Route{.body = "hi"});
  Request r = req("/hello");
  r.caFile.clear();
  ::unsetenv("TAVRIK_CA_BUNDLE");
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().message.starts_with("get " + r.url + ": ")) << resp.error().message;
}

TEST_F(ClientTest, TrustsBundleFromSetting) {
  fx_->Handle("/hello", Route{.body = "hi"});
  Request r = req("/hello");
  r.caFile.clear();
  ::setenv("TAVRIK_CA_BUNDLE", fx_->caFile().c_str(), 1);
  auto resp = Get(r);
  ::unsetenv("TAVRIK_CA_BUNDLE");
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
  EXPECT_EQ(fx_->lastHeader("/a", "User-Agent"), "TavrikServer/1.0");
  EXPECT_EQ(fx_->lastHeader("/c", "User-Agent"), "TavrikServer/1.0");
}

TEST_F(ClientTest, LimitsRedirects) {
  fx_->Handle("/loop", Route{.redirectTo = "/loop"});
  Request r = req("/loop");
  r.maxRedirects = 3;
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_EQ(fx_->requests("/loop"), 4);
}

TEST_F(ClientTest, RefusesRedirectToPlainHttp) {
  fx_->Handle("/a", Route{.redirectTo = "http://127.0.0.1:1/x"});
  auto resp = Get(req("/a"));
  EXPECT_FALSE(resp.has_value());
}

TEST_F(ClientTest, FailsWhenNothingListens) {
  Request r = req("/hello");
  fx_->Stop();
  auto resp = Get(r);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(resp.error().message.starts_with("get " + r.url + ": ")) << resp.error().message;
}

TEST_F(ClientTest, DownloadStreamsWithDeclaredLength) {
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
  EXPECT_EQ(head.error().message, "open " + dest.string() + ".tmp: no such file or directory");
}

TEST_F(ClientTest, DownloadsGoThroughTheProxyOfTheEnvironmentUnlessExempted) {
  fx_->Handle("/f.zip", Route{.body = "via proxy"});
  ConnectProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(fx_->port()) + " HTTP/1.1";
  ScopedEnv httpsProxy("https_proxy", proxyURL.c_str()), allProxy("ALL_PROXY", nullptr);
  {
    ScopedEnv noProxy("no_proxy", nullptr), noProxyUpper("NO_PROXY", nullptr);
    auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip");
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(files::readFile(dir_ / "f.zip").value(), "via proxy");
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{target});
  }
  {
    ScopedEnv noProxy("no_proxy", "example.test,127.0.0.1"), noProxyUpper("NO_PROXY", nullptr);
    auto resp = Get(req("/f.zip"));
    ASSERT_TRUE(resp.has_value()) << resp.error().message;
    EXPECT_EQ(resp->body, "via proxy");
    EXPECT_EQ(proxy.requests().size(), 1u);  // the exempted host was reached directly
  }
}

TEST_F(ClientTest, FailsNamingALibcurlThatCannotBeLoadedAndLoadsItOnALaterCall) {
  fx_->Handle("/f.zip", Route{.body = "data"});
  const std::string url = fx_->url("/f.zip");
  struct Case {
    std::string library, error;
  } cases[] = {
      {"libtavrik-nocurl.so.4",
       "get " + url +
           ": cannot load libtavrik-nocurl.so.4: cannot open shared object file: No such file or "
           "directory"},
      {"libz.so.1", "get " + url + ": cannot load libz.so.1: missing symbol curl_global_init"},
  };
  for (const auto& c : cases) {
    std::string previous = setCurlLibrary(c.library);
    auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip");
    auto resp = Get(req("/f.zip"));
    setCurlLibrary(previous);
    ASSERT_FALSE(head.has_value()) << c.library;
    EXPECT_EQ(head.error().message, c.error);
    EXPECT_FALSE(fs::exists(dir_ / "f.zip"));
    EXPECT_FALSE(fs::exists(dir_ / "f.zip.tmp"));
    ASSERT_FALSE(resp.has_value()) << c.library;
    EXPECT_EQ(resp.error().message, c.error);
  }
  auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip");
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(files::readFile(dir_ / "f.zip").value(), "data");
}

}  // namespace
}  // namespace tavrik::net
