// The client where the system's sockets and a loaded libcurl are what it meets: a forward proxy
// of the environment (a stand-in speaking POSIX sockets), and a libcurl that cannot be loaded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/client.hpp"
#include "net/client_test_fixture.hpp"
#include "net/curl_api.hpp"
#include "platform/files.hpp"
#include "support/scoped_env.hpp"

namespace tavrik::net {
namespace {

namespace fs = std::filesystem;
using tavrik::testing::ScopedEnv;
using testing::Route;

// A forward proxy on loopback that tunnels CONNECT requests and records their request lines.
class ConnectProxy {
 public:
  // Binds to port 0 on loopback so that the system picks a free port, which getsockname reads
  // back; on any failure port_ stays 0, and the test stops at its ASSERT_NE.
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
      // The loop ends once accept fails, which the destructor causes by shutting the listener
      // down.
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;)
        tunnels_.emplace_back([this, client] { tunnel(client); });
    });
  }
  // Order matters: shutdown wakes the blocked accept, the acceptor is joined before tunnels_ is
  // read, and only then is each tunnel joined.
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
    // Reads until the blank line that ends the request head; a closed or failed connection returns
    // without recording anything.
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
    // The port is the number after the last colon: in that example rfind finds the colon before
    // 4433, and atoi stops at the following space.
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + line.rfind(':') + 1)));
    if (line.starts_with("CONNECT 127.0.0.1:") &&
        ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      while (::poll(fds, 2, 10000) > 0) {
        // Relays from whichever side is readable, checking the client first; a close, a failed
        // send or ten seconds without traffic ends the tunnel.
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

TEST_F(ClientTest, DownloadsGoThroughTheProxyOfTheEnvironmentUnlessExempted) {
  fx_->Handle("/f.zip", Route{.body = "via proxy"});
  ConnectProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  std::string target = "CONNECT 127.0.0.1:" + std::to_string(fx_->port()) + " HTTP/1.1";
  // ALL_PROXY is cleared so that only https_proxy decides where the CONNECT goes.
  ScopedEnv httpsProxy("https_proxy", proxyURL.c_str()), allProxy("ALL_PROXY", std::nullopt);
  {
    ScopedEnv noProxy("no_proxy", std::nullopt), noProxyUpper("NO_PROXY", std::nullopt);
    // With no exemption the download goes through the proxy, which records exactly one CONNECT to
    // the fixture's port.
    auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip");
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(files::readFile(dir_ / "f.zip").value(), "via proxy");
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{target});
  }
  {
    ScopedEnv noProxy("no_proxy", "example.test,127.0.0.1"), noProxyUpper("NO_PROXY", std::nullopt);
    auto resp = Get(req("/f.zip"));
    ASSERT_TRUE(resp.has_value()) << resp.error().message;
    EXPECT_EQ(resp->body, "via proxy");
    EXPECT_EQ(proxy.requests().size(), 1u);  // the exempted host was reached directly
  }
}

TEST_F(ClientTest, FailsNamingALibcurlThatCannotBeLoadedAndLoadsItOnALaterCall) {
  fx_->Handle("/f.zip", Route{.body = "data"});
  const std::string url = fx_->url("/f.zip");
  // The first library does not exist; the second loads but lacks curl_global_init, the first
  // symbol bind asks for, so its error names that symbol.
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
    // Restored before the assertions so that a failing case cannot leave later tests loading the
    // wrong library.
    setCurlLibrary(previous);
    ASSERT_FALSE(head.has_value()) << c.library;
    EXPECT_EQ(head.error().message, c.error);
    EXPECT_FALSE(fs::exists(dir_ / "f.zip"));
    EXPECT_FALSE(fs::exists(dir_ / "f.zip.tmp"));
    ASSERT_FALSE(resp.has_value()) << c.library;
    EXPECT_EQ(resp.error().message, c.error);
  }
  // With the default library back, the same call succeeds, because a failed load is not kept.
  auto head = DownloadToFile(req("/f.zip"), dir_ / "f.zip");
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(files::readFile(dir_ / "f.zip").value(), "data");
}

}  // namespace
}  // namespace tavrik::net
