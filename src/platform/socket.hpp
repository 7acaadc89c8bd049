#pragma once
// Listening-socket options and the few operations the HTTP front needs on one accepted
// connection. Sockets are the system's descriptors as ints.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrik::platform {

// Lets a restarted server bind its port while connections of the previous one linger in
// TIME_WAIT, but never lets two live servers share the port. No program we start inherits it.
void configureListenSocket(std::uintptr_t sock);  // a descriptor, or a SOCKET on Windows

// Gives a listening socket the longest queue of pending connections the system allows, so a
// burst of clients is queued rather than refused or made to retry.
void raiseListenBacklog(int sock);

// Whether a TCP connection to host:port (an IPv4 address) is accepted right now.
bool canConnect(const char* host, int port);

// Opens a TCP connection to host:port (an IPv4 address) that no program we start inherits: the
// connected socket, to be closed with closeConnection, or -1 when it could not be made. A
// connection that ended up connected to itself (a port of the system's outgoing range polled
// while nothing listens on it) is closed at once and counts as not made: kept, it would hold
// the very port a server is about to bind.
int connectTo(const char* host, int port);

// Whether a connected socket's local and remote ends are the same address and port.
bool isSelfConnected(int sock);

// Closes a connection with a reset instead of the orderly end, so that its local port is free at
// once: closed the orderly way, a connection to itself would keep its port in TIME_WAIT for a
// minute, and a server could not bind it.
void abortConnection(int sock);

// The ids of the processes that hold a TCP socket on local port `port` (listening, or connected
// from it); empty when there is none or the system does not tell.
std::vector<int> processesOnPort(int port);

// Waits up to timeoutMs until `sock` can be read without blocking (data, or the peer closed):
// 1 ready, 0 the time ran out, -1 an error. Interrupted waits are resumed.
int waitReadable(int sock, int timeoutMs);
// The same for writing.
int waitWritable(int sock, int timeoutMs);

// One receive or send of at most `size` bytes: the count moved, 0 when the peer closed (receive
// only), -1 on an error. A send to a closed peer fails instead of raising a signal.
long receiveSome(int sock, char* buf, size_t size);
long sendSome(int sock, const char* buf, size_t size);

// Sends small writes at once instead of waiting to fill a segment: an answer's head and body go
// out as two writes, and a kept-alive client must not wait for the delayed acknowledgement.
void sendImmediately(int sock);

// The numeric address and port of the peer or of the local end; empty and 0 when unknown.
void peerAddress(int sock, std::string& ip, int& port);
void localAddress(int sock, std::string& ip, int& port);

// Ends our direction of a connection: the peer reads the end of the stream after what was sent,
// and can still send.
void finishSending(int sock);

// Lets the process hold at least `connections` connections besides its other descriptors, as
// far as the system allows it.
void allowOpenConnections(int connections);

// Shuts both directions down and closes the descriptor.
void closeConnection(int sock);

}  // namespace tavrik::platform
