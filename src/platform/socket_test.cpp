#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process_info.hpp"

using namespace tavrik;

namespace {

// A loopback socket bound to a free port; its port through `port`.
int boundSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// A socket that connects to its own address and port is connected to itself (what a client
// polling a port of the outgoing range can end up with); one connected to a listener is not.
TEST(Socket, TellsAConnectionToItselfFromOneToAListener) {
  int port = 0;
  int self = boundSocket(port);
  ASSERT_GE(self, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::connect(self, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_TRUE(platform::isSelfConnected(self));
  // Our own process holds the port while the self-connection lives.
  auto holders = platform::processesOnPort(port);
  EXPECT_NE(std::find(holders.begin(), holders.end(), platform::currentProcessId()), holders.end());
  // Dropped, it leaves the port free for a server at once (closed the orderly way, it would sit
  // in TIME_WAIT for a minute and the server's bind would fail).
  platform::abortConnection(self);
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  platform::configureListenSocket(static_cast<std::uintptr_t>(server));
  EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << "the port stayed taken after the connection to itself ended";
  ::close(server);

  int listener = boundSocket(port);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int client = platform::connectTo("127.0.0.1", port);
  ASSERT_GE(client, 0);
  EXPECT_FALSE(platform::isSelfConnected(client));
  EXPECT_TRUE(platform::canConnect("127.0.0.1", port));
  platform::closeConnection(client);
  ::close(listener);
  EXPECT_FALSE(platform::canConnect("127.0.0.1", port));
  EXPECT_TRUE(platform::processesOnPort(port).empty());
}
