#pragma once
// One accepted connection as the HTTP library reads and writes it. The library parses only the
// methods it knows and answers any other with a bare refusal before a route sees it; this stream
// hands it such a request as a POST (so its body is read with the usual framing and limits) and
// keeps the real method, which tagMethod puts on the parsed request and takenMethod restores
// before routing. Waiting for the next request of a kept-alive connection sleeps in the system
// until bytes come, the idle time passes or the server stops. Used by the connection's own
// thread only.

#include <httplib.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrik::api {

class Connection final : public httplib::Stream {
 public:
  struct Timeouts {
    time_t readSeconds = 5;
    time_t writeSeconds = 5;
  };
  // `stopping` answers whether the server is shutting down; waits end early when it does.
  Connection(int sock, Timeouts timeouts, std::function<bool()> stopping);

  // Waits until the next request's first byte is there: false when the client closed, the
  // connection stayed idle for idleSeconds, or the server stops.
  bool awaitRequest(time_t idleSeconds);
  // Reads the method of the request that starts now, replacing one the library does not parse.
  // Call once before each request is handed to the library.
  void beginRequest();
  // Puts the real method of the request begun last on the parsed request (as a header no client
  // can set: one sent by the client is dropped).
  void tagMethod(httplib::Request& req);
  // Whether the request begun last was parsed far enough to be tagged. A request line or head
  // the library refused leaves the stream at an unknown place: the connection must end.
  bool parsed() const { return parsed_; }
  // The request as the client sent it when tagMethod had to rewrite its method; nullopt otherwise.
  static std::optional<httplib::Request> takenMethod(const httplib::Request& req);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Waits for `ready` (readable or writable) up to `seconds`, in short slices that watch
  // stopping_.
  bool wait(bool forWrite, time_t seconds) const;
  size_t buffered() const { return pending_.size() - pendingAt_ + filled_ - bufferAt_; }

  const int sock_;
  const Timeouts timeouts_;
  const std::function<bool()> stopping_;
  std::string pending_;  // bytes of the current request line already read, possibly rewritten
  size_t pendingAt_ = 0;
  std::string method_;  // the real method when pending_ holds a rewritten one
  bool parsed_ = false;
  std::vector<char> buffer_ = std::vector<char>(4096);
  size_t bufferAt_ = 0;
  size_t filled_ = 0;
};

}  // namespace tavrik::api
