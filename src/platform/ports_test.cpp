// The listeners of a loopback port, found through the system's socket tables.

#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process_info.hpp"

namespace {

// A socket listening on `address` (IPv4 or IPv6 text) at a port the system picks; its port, or 0.
struct Listener {
  // A value of -1 means no socket was made, and the destructor relies on that.
  int fd = -1;
  // The port stays 0 when any step fails, which the test treats as no listener.
  int port = 0;
  Listener(int family, const char* address) {
    fd = ::socket(family, SOCK_STREAM, 0);
    if (fd < 0) return;
    // The zeroed storage fits either family and leaves the port 0, so bind lets the system pick a
    // free one.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      ::inet_pton(AF_INET, address, &a->sin_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address, &a->sin6_addr);
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1) != 0) return;
    // The port the system chose is read back from the bound socket.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  // Closing the socket ends the listening, which the test checks after this scope.
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(LoopbackListeners, NameTheProcessOfEverySocketA127ConnectionReaches) {
  const int self = tavrik::platform::currentProcessId();
  struct Case {
    int family;
    const char* address;
    bool reached;
  } cases[] = {
      {AF_INET, "127.0.0.1", true},
      {AF_INET, "0.0.0.0", true},
      {AF_INET6, "::", true},
      {AF_INET6, "::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    int port = 0;
    {
      Listener l(c.family, c.address);
      // An IPv6 socket that cannot be made means the host lacks IPv6, so the case is skipped
      // rather than failed.
      if (c.family == AF_INET6 && l.port == 0) continue;  // no IPv6 here
      ASSERT_GT(l.port, 0);
      port = l.port;
      const auto found = tavrik::platform::loopbackListeners(port);
      EXPECT_EQ(found.listening, c.reached);
      // This process must be named exactly once, even though the socket could appear in more than
      // one table.
      EXPECT_EQ(std::count(found.pids.begin(), found.pids.end(), self), c.reached ? 1 : 0);
    }
    // Once the listener is closed, the same port must show no socket and no process.
    const auto gone = tavrik::platform::loopbackListeners(port);
    EXPECT_FALSE(gone.listening);
    EXPECT_TRUE(gone.pids.empty());
  }
}

}  // namespace
