#pragma once
// Listening-socket options.

namespace tavrik::platform {

// Lets a restarted server bind its port while connections of the previous one linger in
// TIME_WAIT, but never lets two live servers share the port.
void configureListenSocket(int sock);

}  // namespace tavrik::platform
