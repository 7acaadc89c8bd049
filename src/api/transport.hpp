#pragma once
// How the API's HTTP server reads and answers its connections. This and transport.cpp are the
// only code that relies on the HTTP library's internals (transport.cpp says exactly which, and
// refuses to build against a release it was not written for); everything else uses the library's
// public interface.

#include <httplib.h>

#include <memory>
#include <optional>

namespace tavrik::api {

// The library's server, with two changes. Its listen queue is as long as the system allows once
// raiseListenBacklog is called (the library itself asks for 5, and a burst of polls and creations
// then waits on SYN retries). Its connections are read through our own stream, which routes every
// method (the library refuses those it does not know before any handler runs) and waits for a
// kept-alive connection's next request without waking up every few milliseconds. A request in a
// method the library does not know reaches the handlers as a POST; takenMethod gives it back as
// it was sent.
std::unique_ptr<httplib::Server> newTransportServer();

// Lengthens the listen queue of a server made by newTransportServer, once it is bound.
void raiseListenBacklog(httplib::Server& server);

// The request as the client sent it when its method had to be rewritten for the library; nullopt
// otherwise.
std::optional<httplib::Request> takenMethod(const httplib::Request& req);

}  // namespace tavrik::api
