/*
 * Tells a self-connected socket by comparing its local and peer ends; a failed lookup leaves the
 * IP empty, so the answer is false.
 */
#include "platform/socket.hpp"

namespace tavrik::platform {

bool isSelfConnected(int sock) {
  std::string localIp, peerIp;
  int localPort = 0, peerPort = 0;
  localAddress(sock, localIp, localPort);
  peerAddress(sock, peerIp, peerPort);
  return !localIp.empty() && localPort != 0 && localIp == peerIp && localPort == peerPort;
}

}  // namespace tavrik::platform
