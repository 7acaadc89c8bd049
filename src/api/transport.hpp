#pragma once
// How the API's HTTP server reads and answers its connections. This and transport.cpp are the
// only code that relies on the HTTP library's internals (transport.cpp says exactly which, and
// refuses to build against a release it was not written for); everything else uses the library's
// public interface.

#include <httplib.h>

#include <memory>
#include <optional>

#include "api/deadlines.hpp"

namespace tavrik::api {

// The library's server, with two changes. Its listen queue is as long as the system allows once
// raiseListenBacklog is called (the library itself asks for 5, and a burst of polls and creations
// then waits on SYN retries). Its connections are read through our own stream, which routes every
// method (the library refuses those it does not know before any handler runs) and waits for a
// kept-alive connection's next request without waking up every few milliseconds. A request in a
// method the library does not know reaches the handlers as a POST; takenMethod gives it back as
// it was sent. Each connection is held to `deadlines` and read no further than the library's
// payload limit: a body over it is answered 413 and ends the connection.
std::unique_ptr<httplib::Server> newTransportServer(Deadlines deadlines);

// Lengthens the listen queue of a server made by newTransportServer, once it is bound.
void raiseListenBacklog(httplib::Server& server);

// Whether reading the request stopped at the body size limit (the library then answers 400 for
// a chunked body, which is really a 413).
bool bodyRefused(const httplib::Request& req);

// The request as the client sent it when its method had to be rewritten for the library; nullopt
// otherwise.
std::optional<httplib::Request> takenMethod(const httplib::Request& req);

}  // namespace tavrik::api
