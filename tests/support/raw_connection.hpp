#pragma once
// A TCP connection to a loopback port for tests that write HTTP by hand: half-sent requests,
// several requests in one write, or a peek at whether the server has closed its end. Winsock on
// Windows, BSD sockets elsewhere.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrik::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit RawConnection(int port) {
#ifdef _WIN32
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock_ == kNone) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    close();
#ifdef _WIN32
    if (started_) ::WSACleanup();
#endif
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Sends every byte; false when the connection failed on the way.
  bool sendAll(std::string_view data) {
    while (!data.empty()) {
#ifdef _WIN32
      int n = ::send(sock_, data.data(), static_cast<int>(data.size()), 0);
#else
      long n = ::send(sock_, data.data(), data.size(), MSG_NOSIGNAL);
#endif
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One receive of what has arrived, waiting up to waitMs for something: the byte count, 0 when
  // the server has closed its end, -1 on an error or when nothing came in time.
  long receive(char* buf, size_t size, int waitMs = 15000) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock_, &readable);
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    if (::select(static_cast<int>(sock_) + 1, &readable, nullptr, nullptr, &wait) != 1) return -1;
#ifdef _WIN32
    return ::recv(sock_, buf, static_cast<int>(size), 0);
#else
    return ::recv(sock_, buf, size, 0);
#endif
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
    if (sock_ == kNone) return;
#ifdef _WIN32
    ::closesocket(sock_);
#else
    ::close(sock_);
#endif
    sock_ = kNone;
  }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNone = INVALID_SOCKET;
  bool started_ = false;
#else
  using Socket = int;
  static constexpr Socket kNone = -1;
#endif
  Socket sock_ = kNone;
  bool connected_ = false;
};

}  // namespace tavrik::testing
