#pragma once
// A loopback HTTPS server for tests. It makes a throw-away certificate authority and a server
// certificate for 127.0.0.1 and localhost in a temporary directory, listens on 127.0.0.1 on a
// free port and answers the routes a test registers. Clients trust it through caFile() (for
// example by setting TAVRIK_CA_BUNDLE to it).
//
// Handle and the counters may be called from any thread while the server runs; the server stops
// and removes its directory when the object is destroyed.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace httplib {
class SSLServer;
}

namespace tavrik::net::testing {

struct Route {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;    // sent with chunked encoding, so no Content-Length is declared
  std::string redirectTo;  // when set, a 302 to this path (or full address)
  std::chrono::milliseconds delay{0};  // how long the answer waits before it is sent
};

class HttpsFixture {
 public:
  // Creates the certificates and starts serving. Errors name the step that failed.
  static Result<std::unique_ptr<HttpsFixture>> Start();
  ~HttpsFixture();

  HttpsFixture(const HttpsFixture&) = delete;
  HttpsFixture& operator=(const HttpsFixture&) = delete;

  // Registers (or replaces) the answer for a path. Unregistered paths answer 404.
  void Handle(const std::string& path, Route route);

  // "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // PEM file of the test authority that signed the server certificate.
  std::string caFile() const;

  // Requests received for a path so far, and a header of the latest one ("" when absent).
  int requests(const std::string& path) const;
  std::string lastHeader(const std::string& path, const std::string& name) const;

  // Stops listening; later connections are refused.
  void Stop();

 private:
  HttpsFixture() = default;

  std::string dir_;
  int port_ = 0;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;                                    // guarded by mu_
  std::map<std::string, int> counts_;                                      // guarded by mu_
  std::map<std::string, std::map<std::string, std::string>> lastHeaders_;  // guarded by mu_
};

}  // namespace tavrik::net::testing
