/*
 * The client side of the HTTP API. Request wraps any Api's Call and turns answers outside 2xx into
 * errors. HttpApi performs Call over cpp-httplib against one host and port. Before each request it
 * probes the port, so an absent server gives the same not-running message as a refused connection.
 * Answers whose body is not JSON keep a null body.
 */
#include "cli/api.hpp"

#include <httplib.h>

#include "platform/socket.hpp"
#include "text/escape.hpp"

namespace tavrik::cli {

std::string notRunningMessage() {
  return std::string("Tavrik Server is not running (nothing answers on http://") + kServerHost +
         ":" + std::to_string(kServerPort) + "); start it with the launcher, or run tavrikd";
}

std::string queryValue(std::string_view text) { return text::urlEscape(text); }

Result<domain::ordered_json> Api::Request(const std::string& method, const std::string& path,
                                          const std::string& body) {
  auto answer = Call(method, path, body);
  if (!answer) return fail(answer.error());
  if (answer->status >= 200 && answer->status < 300) return std::move(answer->body);
  // A non-2xx answer with a string "error" field becomes that text. Any other shape, for example a
  // 500 with an HTML page, becomes "server answered 500".
  if (answer->body.is_object() && answer->body.contains("error") &&
      answer->body["error"].is_string())
    return fail(answer->body["error"].get<std::string>());
  return fail("server answered " + std::to_string(answer->status));
}

namespace {

class HttpApi final : public Api {
 public:
  // Members are initialised in declaration order, so host_ copies `host` before client_ receives
  // it by move.
  HttpApi(std::string host, int port) : host_(host), port_(port), client_(std::move(host), port) {
    // Three seconds to connect and sixty to send a body; only the read waits long.
    client_.set_connection_timeout(3);
    client_.set_read_timeout(60 * 60);  // a site creation downloads and installs
    client_.set_write_timeout(60);
  }

  Result<Answer> Call(const std::string& method, const std::string& path,
                      const std::string& body) override {
    // Nothing listens: a connection made now could end up connected to itself and hold the
    // port the server is about to bind. The platform's check drops such a connection.
    if (!platform::canConnect(host_.c_str(), port_)) return fail(notRunningMessage());
    httplib::Request req;
    req.method = method;
    req.path = path;
    if (!body.empty()) {
      req.body = body;
      req.set_header("Content-Type", "application/json");
    }
    auto res = client_.send(req);
    if (!res) {
      // A connection refused after a successful probe, for example when the server stops in
      // between, still reads as not running.
      if (res.error() == httplib::Error::Connection) return fail(notRunningMessage());
      return fail("request to the server failed: " + httplib::to_string(res.error()));
    }
    Answer a;
    a.status = res->status;
    // A body that does not parse leaves a.body null instead of failing the call, so Request can
    // still report the status.
    if (auto j = domain::parseJson(res->body); j) a.body = std::move(*j);
    return a;
  }

 private:
  const std::string host_;
  const int port_;
  httplib::Client client_;
};

}  // namespace

std::unique_ptr<Api> NewHttpApi(std::string host, int port) {
  return std::make_unique<HttpApi>(std::move(host), port);
}

}  // namespace tavrik::cli
