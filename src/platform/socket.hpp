#pragma once
// Listening-socket options.

namespace tavrik::platform {

// Lets a restarted server bind its port while connections of the previous one linger in
// TIME_WAIT, but never lets two live servers share the port. No program we start inherits it.
void configureListenSocket(int sock);

// Gives a listening socket the longest queue of pending connections the system allows, so a
// burst of clients is queued rather than refused or made to retry.
void raiseListenBacklog(int sock);

// Whether a TCP connection to host:port (an IPv4 address) is accepted right now.
bool canConnect(const char* host, int port);

}  // namespace tavrik::platform
