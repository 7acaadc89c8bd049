/*
 * Implements the socket operations of the platform header with Winsock and the IP helper library.
 * Sockets travel as ints and are turned back into SOCKET handles through handleOf, and connectTo
 * starts Winsock once, before it makes its first connection. As on POSIX, a connection to itself
 * is reset at once so its port stays free, waits poll a single socket, and each receive or send
 * moves at most one chunk. processesOnPort reads the system's TCP tables with their owning process
 * ids instead of walking the processes.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <algorithm>

#include "platform/socket.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

void configureListenSocket(std::uintptr_t handle) {
  // The results of both calls are ignored, so a failure leaves the socket with the system's
  // default.
  const SOCKET sock = static_cast<SOCKET>(handle);
  // A second server on the same port fails instead of sharing it; a port in TIME_WAIT is free.
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  // Sockets are inheritable by default; no program we start may hold our port.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(sock), HANDLE_FLAG_INHERIT, 0);
}

void raiseListenBacklog(int sock) {
  // Listening again only changes the queue length; SOMAXCONN asks for the system's maximum.
  ::listen(static_cast<SOCKET>(sock), SOMAXCONN);
}

int connectTo(const char* host, int port) {
  // Winsock must be started before the process makes sockets; the static initializer runs
  // WSAStartup once, on the first connectTo, even when threads race to that call, and later calls
  // reuse its result.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  // If the start failed, every later connectTo returns -1 without trying again.
  if (!started) return -1;
  // WSA_FLAG_NO_HANDLE_INHERIT makes the handle non-inheritable from the start, so a child started
  // at any moment cannot hold it.
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = ::htons(static_cast<u_short>(port));
  // Only numeric IPv4 text parses; anything else returns -1, as a failed connect would.
  if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return -1;
  }
  // A self-connection is reset rather than closed, so the port it holds is free for a server at
  // once.
  if (isSelfConnected(static_cast<int>(s))) {
    abortConnection(static_cast<int>(s));
    return -1;
  }
  // Socket handles are kernel handles, whose values fit in an int (the front passes them so).
  return static_cast<int>(s);
}

void abortConnection(int sock) {
  const SOCKET s = static_cast<SOCKET>(sock);
  // A zero linger timeout makes closesocket reset the connection, so its local port skips
  // TIME_WAIT.
  linger reset{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  ::closesocket(s);
}

std::vector<int> processesOnPort(int port) {
  std::vector<int> pids;
  // The IPv4 and IPv6 tables are read one after the other; a family whose table cannot be had adds
  // nothing.
  for (ULONG family : {AF_INET, AF_INET6}) {
    ULONG size = 0;
    // The first call, with no buffer, only asks for the size; any answer but
    // ERROR_INSUFFICIENT_BUFFER skips the family.
    if (::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0) !=
        ERROR_INSUFFICIENT_BUFFER)
      continue;
    std::vector<char> buffer(size);
    // Any result but NO_ERROR skips the family.
    if (::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0) !=
        NO_ERROR)
      continue;
    // dwLocalPort holds the port in network byte order in its low 16 bits, so it is truncated and
    // swapped: 8080 arrives as 0x901F. A process with several sockets on the port, or sockets in
    // both families, is listed once.
    auto add = [&](DWORD localPort, DWORD pid) {
      if (::ntohs(static_cast<u_short>(localPort)) == port &&
          std::find(pids.begin(), pids.end(), static_cast<int>(pid)) == pids.end())
        pids.push_back(static_cast<int>(pid));
    };
    if (family == AF_INET) {
      auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      // The rows lie after the count in the same buffer, dwNumEntries of them.
      for (DWORD i = 0; i < table->dwNumEntries; ++i)
        add(table->table[i].dwLocalPort, table->table[i].dwOwningPid);
    } else {
      auto* table = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i)
        add(table->table[i].dwLocalPort, table->table[i].dwOwningPid);
    }
  }
  return pids;
}

bool canConnect(const char* host, int port) {
  int sock = connectTo(host, port);
  if (sock < 0) return false;
  ::closesocket(static_cast<SOCKET>(static_cast<unsigned>(sock)));
  return true;
}

namespace {

// Socket handles are kernel handles, whose values fit in an int (the front passes them as ints).
SOCKET handleOf(int sock) { return static_cast<SOCKET>(static_cast<unsigned>(sock)); }

int waitFor(int sock, short events, int timeoutMs) {
  // revents starts at 0; WSAPoll fills it, but only the returned count is used.
  WSAPOLLFD p{handleOf(sock), events, 0};
  // WSAPoll returns SOCKET_ERROR, which is negative, on failure; the call is made once, with no
  // retry.
  int n = ::WSAPoll(&p, 1, timeoutMs);
  if (n < 0) return -1;
  return n > 0 ? 1 : 0;
}

void addressOf(int sock, bool peer, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage addr{};
  // Winsock takes the length as an int where POSIX uses socklen_t; otherwise the lookup mirrors
  // the POSIX one.
  int len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(handleOf(sock), sa, &len) : ::getsockname(handleOf(sock), sa, &len)) !=
      0)
    return;
  // Zero-filled, so an address of any other family leaves ip empty and port 0.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ::ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ::ntohs(in6->sin6_port);
  }
  ip = text;
}

// recv and send take an int count, so each call is capped at 1 GiB: asked to move 3 GiB, one call
// moves at most 1073741824 bytes, and the caller goes on with the rest.
int chunk(size_t size) { return static_cast<int>(size < (1u << 30) ? size : (1u << 30)); }

}  // namespace

// WSAPoll takes POLLRDNORM and POLLWRNORM as the events for ordinary data.
int waitReadable(int sock, int timeoutMs) { return waitFor(sock, POLLRDNORM, timeoutMs); }

int waitWritable(int sock, int timeoutMs) { return waitFor(sock, POLLWRNORM, timeoutMs); }

long receiveSome(int sock, char* buf, size_t size) {
  int n = ::recv(handleOf(sock), buf, chunk(size), 0);
  // SOCKET_ERROR becomes -1, while 0 still means that the peer closed.
  return n == SOCKET_ERROR ? -1 : n;
}

long sendSome(int sock, const char* buf, size_t size) {
  // Winsock raises no signal when the peer has closed, so no flag is passed and the send simply
  // fails.
  int n = ::send(handleOf(sock), buf, chunk(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void sendImmediately(int sock) {
  // A failure is ignored, and the socket then keeps the default batching of small writes.
  BOOL yes = TRUE;
  ::setsockopt(handleOf(sock), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void peerAddress(int sock, std::string& ip, int& port) { addressOf(sock, true, ip, port); }

void localAddress(int sock, std::string& ip, int& port) { addressOf(sock, false, ip, port); }

// SD_SEND only: the socket still has to be closed with closeConnection.
void finishSending(int sock) { ::shutdown(handleOf(sock), SD_SEND); }

// Sockets are not counted against a per-process descriptor limit here.
void allowOpenConnections(int) {}

// Shutting down first ends the connection for the peer; closesocket then frees the handle.
void closeConnection(int sock) {
  ::shutdown(handleOf(sock), SD_BOTH);
  ::closesocket(handleOf(sock));
}

}  // namespace tavrik::platform
