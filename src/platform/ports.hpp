#pragma once
// Which processes listen on a local TCP port: a program that holds one of our ports is named, not
// mistaken for ours.

#include <vector>

namespace tavrik::platform {

// The sockets listening on TCP `port` that a connection to 127.0.0.1 reaches: bound to 127.0.0.1
// or to every address, over IPv4 or IPv6.
struct PortListeners {
  bool listening = false;  // such a socket exists
  // The processes holding one of those sockets, ascending; empty when the system does not tell
  // (another user's processes, unless we are privileged).
  std::vector<int> pids;
};
PortListeners loopbackListeners(int port);

}  // namespace tavrik::platform
