#include <sys/socket.h>

#include "platform/socket.hpp"

namespace tavrik::platform {

void configureListenSocket(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tavrik::platform
