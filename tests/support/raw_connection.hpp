#pragma once
// A TCP connection to a loopback port for tests that write HTTP by hand: half-sent requests,
// several requests in one write, or a peek at whether the server has closed its end. Built on
// the platform's socket calls, so it works wherever the server does.

#include <string>
#include <string_view>

#include "platform/socket.hpp"

namespace tavrik::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawConnection(int port) : sock_(platform::connectTo("127.0.0.1", port)) {}
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return sock_ >= 0; }

  // Sends every byte; false when the connection failed on the way.
  bool sendAll(std::string_view data) {
    while (!data.empty()) {
      long n = platform::sendSome(sock_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One receive of what has arrived, waiting up to waitMs for something: the byte count, 0 when
  // the server has closed its end, -1 on an error or when nothing came in time.
  long receive(char* buf, size_t size, int waitMs = 15000) {
    if (platform::waitReadable(sock_, waitMs) != 1) return -1;
    return platform::receiveSome(sock_, buf, size);
  }

  // Everything up to the server's close, or up to a pause of waitMs.
  std::string receiveAll(int waitMs = 15000) {
    std::string text;
    char buf[4096];
    for (long n; (n = receive(buf, sizeof buf, waitMs)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    return text;
  }

  void close() {
    if (sock_ < 0) return;
    platform::closeConnection(sock_);
    sock_ = -1;
  }

 private:
  int sock_;
};

}  // namespace tavrik::testing
