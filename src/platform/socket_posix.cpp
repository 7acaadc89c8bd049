/*
 * Implements the socket operations of the platform header on POSIX systems with BSD sockets, poll
 * and the /proc file system. Outgoing connections come from connectTo, which drops a connection to
 * itself with a reset through abortConnection so its port is free at once, and canConnect is built
 * on it. Receives, sends and waits retry calls interrupted by a signal. Both address getters share
 * one lookup that yields empty text and port 0 when the address is unknown. processesOnPort joins
 * the kernel's TCP tables with each process's descriptor links through the socket inode.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/socket.hpp"

namespace tavrik::platform {

void configureListenSocket(std::uintptr_t handle) {
  // The header takes a uintptr_t so that a Windows SOCKET fits too; here the value is a plain int
  // descriptor.
  const int sock = static_cast<int>(handle);
  // The results of both settings are ignored, so a failure leaves the socket as it was, without
  // that option.
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The HTTP library opens it without close-on-exec; no program we start may hold our port.
  ::fcntl(sock, F_SETFD, ::fcntl(sock, F_GETFD) | FD_CLOEXEC);
}

void raiseListenBacklog(int sock) {
  // Listening again only changes the queue length; the kernel caps it at its own maximum.
  ::listen(sock, SOMAXCONN);
}

int connectTo(const char* host, int port) {
  // SOCK_CLOEXEC sets close-on-exec as the socket is made, so a child started at any moment cannot
  // inherit it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only a numeric IPv4 address parses; a host name or IPv6 text fails here and returns -1 just as
  // a refused connect does. The connect blocks until it succeeds or fails.
  if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Polling a port of the outgoing range while nothing listens on it can connect the socket to
  // itself; reset rather than closed, it leaves that port free.
  if (isSelfConnected(fd)) {
    abortConnection(fd);
    return -1;
  }
  return fd;
}

void abortConnection(int sock) {
  // Linger on with a zero timeout makes close drop unsent data and send a reset, so the connection
  // skips TIME_WAIT.
  linger reset{1, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(sock);
}

std::vector<int> processesOnPort(int port) {
  // The socket inodes bound to the port, from the kernel's tables (local address as
  // "HEXADDR:HEXPORT" in the second column, the inode in the tenth).
  std::set<std::string> inodes;
  // IPv4 and IPv6 sockets are listed in separate tables; a table that cannot be opened yields no
  // lines and adds nothing.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      // Only the second and tenth columns are used; the other fields are read to step past them.
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      auto colon = local.rfind(':');
      // A line without a colon in its address, or an inode of 0, can match no descriptor link, so
      // it is skipped.
      if (colon == std::string::npos || inode.empty() || inode == "0") continue;
      // The port is the hexadecimal text after the last colon, e.g. a local address ending in
      // ":1F90" gives 8080.
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
  }
  std::vector<int> pids;
  // With no matching inode there is no process to find, so the walk over /proc is skipped.
  if (inodes.empty()) return pids;
  std::error_code ec;
  // Only the all-digit entries of /proc are processes; a failed listing sets ec and the loop then
  // runs zero times.
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    // The descriptors of a process that cannot be read fail into fdError, and that process is
    // passed over.
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdError)) {
      std::error_code linkError;
      std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
      if (linkError || !target.starts_with("socket:[")) continue;
      // A link reads like "socket:[12345]": dropping the 8-character prefix and the closing
      // bracket leaves "12345". The break lists each process once, however many of its sockets
      // match.
      if (inodes.contains(target.substr(8, target.size() - 9))) {
        pids.push_back(std::atoi(name.c_str()));
        break;
      }
    }
  }
  return pids;
}

bool canConnect(const char* host, int port) {
  // connectTo already turns a connection to itself into -1, so success here means some listener
  // accepted the connection.
  int fd = connectTo(host, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

namespace {

int waitFor(int sock, short events, int timeoutMs) {
  // revents starts at 0; only the count that poll returns is used.
  pollfd p{sock, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    // A positive count means the one socket is ready, whether for the event asked for or because
    // poll reports an error or hang-up anyway.
    if (n >= 0) return n > 0 ? 1 : 0;
    // An interrupted poll is started again, with the whole timeoutMs once more.
    if (errno != EINTR) return -1;
  }
}

// Serves both address getters: peer selects getpeername, otherwise getsockname is used.
void addressOf(int sock, bool peer, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage addr{};
  // sockaddr_storage has room for an IPv6 address, so either family fits.
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(sock, sa, &len) : ::getsockname(sock, sa, &len)) != 0) return;
  // Zero-filled, so an address of any other family leaves ip empty while port stays 0.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

}  // namespace

int waitReadable(int sock, int timeoutMs) { return waitFor(sock, POLLIN, timeoutMs); }

int waitWritable(int sock, int timeoutMs) { return waitFor(sock, POLLOUT, timeoutMs); }

long receiveSome(int sock, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(sock, buf, size, 0);
    // Only EINTR is retried; 0 (the peer closed) and every other error go back to the caller.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

long sendSome(int sock, const char* buf, size_t size) {
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::send(sock, buf, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

void sendImmediately(int sock) {
  // A failure is ignored, and the connection then keeps the default batching of small writes.
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

void peerAddress(int sock, std::string& ip, int& port) { addressOf(sock, true, ip, port); }

void localAddress(int sock, std::string& ip, int& port) { addressOf(sock, false, ip, port); }

// SHUT_WR only: the descriptor stays open and still has to be closed with closeConnection.
void finishSending(int sock) { ::shutdown(sock, SHUT_WR); }

void allowOpenConnections(int connections) {
  // Room for the daemon's own files, pipes and listeners besides the connections.
  const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
  rlimit limit{};
  // Nothing changes when the limit cannot be read or the soft limit already suffices.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  // The soft limit is raised no higher than the hard one: 1000 connections want 1256, a hard limit
  // of 1024 caps it at 1024, and an unlimited hard limit gives 1256.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Shutting down first ends the connection for the peer even if another descriptor still refers to
// the socket.
void closeConnection(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace tavrik::platform
