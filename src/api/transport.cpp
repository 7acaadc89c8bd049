#include "api/transport.hpp"

// What this file relies on in the HTTP library, beyond its public interface:
//  - Server::process_and_close_socket(socket_t), a private virtual that the listener calls on a
//    connection's thread for every accepted socket, which it must close; HttpServer overrides it.
//  - Server::process_request(Stream&, bool close_connection, bool& connection_closed,
//    const std::function<void(Request&)>& setup_request), protected: reads one request from the
//    stream, routes it and writes the answer, calling setup_request once the request's head is
//    parsed. Later releases add the peer's and our own address to its parameters.
//  - The protected members svr_sock_ (the listening socket, INVALID_SOCKET once stop was
//    called), keep_alive_max_count_, read_timeout_sec_, write_timeout_sec_ and
//    payload_max_length_, as the setters leave them.
//  - httplib::Stream's pure virtuals as this release declares them: is_readable, is_writable,
//    read, write, get_remote_ip_and_port, get_local_ip_and_port and socket.
//  - That the request line is read through Stream::read, and that parsing refuses a method other
//    than the ones libraryRoutes lists (or the few it parses but we never route) before any
//    handler runs.
//  - That the body is read through Stream::read after setup_request ran, that a failed read of a
//    chunked body answers 400 and a Content-Length over payload_max_length_ answers 413 (after
//    reading the body to skip it, which our stream cuts short), and that the answer says
//    "Connection: close" when the request's own Connection header is "close".
// Debian 12 ships 0.11.4, and the Windows build compiles Debian's source of it. Another release
// must be checked against the list above before the check below is widened.

#ifndef CPPHTTPLIB_VERSION
#error "the API transport needs cpp-httplib's CPPHTTPLIB_VERSION to check the release it overrides"
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.hpp"

static_assert(std::string_view(CPPHTTPLIB_VERSION).starts_with("0.11."),
              "the API transport overrides private internals of cpp-httplib 0.11 "
              "(process_and_close_socket, process_request and the server's protected members): "
              "check src/api/transport.cpp against this release before building with it");

namespace tavrik::api {

namespace {

using Clock = std::chrono::steady_clock;

// Carries a rewritten request's real method from the stream to the router.
constexpr const char* kMethodHeader = "X-Tavrik-Request-Method";
// Marks a request whose body the stream stopped reading at the size limit.
constexpr const char* kBodyRefusedHeader = "X-Tavrik-Body-Refused";
// Chunked bodies carry their sizes and line ends besides the data: the raw bytes read may pass
// the body limit by this much before reading stops.
constexpr size_t kChunkFramingBytes = 64 * 1024;
// After refusing a body, what the client still sends is read and dropped for a moment, so that
// it reads the refusal instead of a reset connection; then the connection is closed.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 4 << 20;
// Longer tokens are no method of ours; what follows is left to the library to refuse.
constexpr size_t kMaxMethodBytes = 32;
// How often a wait looks whether the server stops.
constexpr int kStopCheckMs = 100;

// The methods the library parses and hands to our routes itself.
bool libraryRoutes(const std::string& method) {
  static const char* const kRouted[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
  return std::any_of(std::begin(kRouted), std::end(kRouted),
                     [&](const char* m) { return method == m; });
}

// One accepted connection as the HTTP library reads and writes it. The library parses only the
// methods it knows and answers any other with a bare refusal before a route sees it; this stream
// hands it such a request as a POST (so its body is read with the usual framing and limits) and
// keeps the real method, which headRead puts on the parsed request and takenMethod restores
// before routing. Waiting for the next request of a kept-alive connection sleeps in the system
// until bytes come, the idle deadline passes or the server stops. Every read of a request's
// head and body ends at that part's deadline, and a body is read no further than the size
// limit: a refused body ends the connection. Used by the connection's own thread only.
class Connection final : public httplib::Stream {
 public:
  struct Timeouts {
    time_t readSeconds = 5;  // the longest wait for any one read
    time_t writeSeconds = 5;
    Deadlines deadlines;
    size_t maxBodyBytes = 0;
  };
  // `stopping` answers whether the server is shutting down; waits end early when it does.
  Connection(int sock, Timeouts timeouts, std::function<bool()> stopping);

  // Waits until the next request's first byte is there: false when the client closed, the
  // connection stayed idle past the idle deadline, or the server stops.
  bool awaitRequest();
  // Reads the method of the request that starts now, replacing one the library does not parse,
  // and starts the head's deadline. Call once before each request is handed to the library.
  void beginRequest();
  // Called once the request's head is parsed: puts the real method of the request begun last on
  // it (as a header no client can set: one sent by the client is dropped) and starts the body's
  // deadline and size limit.
  void headRead(httplib::Request& req);
  // Whether the request begun last was parsed far enough to be tagged. A request line or head
  // the library refused leaves the stream at an unknown place: the connection must end.
  bool parsed() const { return parsed_; }
  // Whether reading stopped at the body size limit; the connection must then end with linger.
  bool bodyRefused() const { return bodyRefused_; }
  // Ends our sending and drops what the client still sends, for a moment.
  void linger();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Waits until readable (or writable) up to `deadline`, in short slices that watch stopping_.
  bool wait(bool forWrite, Clock::time_point deadline) const;
  // The end of a wait for a read: the per-read time-out or the current part's deadline.
  Clock::time_point readDeadline() const;
  size_t buffered() const { return pending_.size() - pendingAt_ + filled_ - bufferAt_; }
  ssize_t readSome(char* ptr, size_t size);
  void refuseBody();

  const int sock_;
  const Timeouts timeouts_;
  const std::function<bool()> stopping_;
  std::string pending_;  // bytes of the current request line already read, possibly rewritten
  size_t pendingAt_ = 0;
  std::string method_;  // the real method when pending_ holds a rewritten one
  bool parsed_ = false;
  httplib::Request* request_ = nullptr;  // the request being read, once its head is parsed
  Clock::time_point partDeadline_ = Clock::time_point::max();
  bool inBody_ = false;
  size_t bodyLeft_ = 0;  // raw body bytes the library may still read
  bool bodyRefused_ = false;
  std::vector<char> buffer_ = std::vector<char>(4096);
  size_t bufferAt_ = 0;
  size_t filled_ = 0;
};

Connection::Connection(int sock, Timeouts timeouts, std::function<bool()> stopping)
    : sock_(sock), timeouts_(timeouts), stopping_(std::move(stopping)) {}

bool Connection::wait(bool forWrite, Clock::time_point deadline) const {
  for (;;) {
    if (stopping_()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    int slice = static_cast<int>(std::min<long long>(left.count(), kStopCheckMs));
    int ready =
        forWrite ? platform::waitWritable(sock_, slice) : platform::waitReadable(sock_, slice);
    if (ready != 0) return ready > 0;
  }
}

Clock::time_point Connection::readDeadline() const {
  return std::min(Clock::now() + std::chrono::seconds(timeouts_.readSeconds), partDeadline_);
}

bool Connection::awaitRequest() {
  return buffered() > 0 || wait(false, Clock::now() + timeouts_.deadlines.idle);
}

void Connection::beginRequest() {
  method_.clear();
  parsed_ = false;
  request_ = nullptr;
  inBody_ = false;
  partDeadline_ = Clock::now() + timeouts_.deadlines.head;
  pending_.clear();
  pendingAt_ = 0;
  // Read byte by byte up to the first space: nothing of the request line is taken away from the
  // library's own reading, which enforces its limits on the rest.
  std::string head;
  char c = 0;
  while (head.size() < kMaxMethodBytes && read(&c, 1) == 1) {
    head.push_back(c);
    if (c == ' ' || c == '\n') break;
  }
  std::string method = head.substr(0, head.find(' '));
  if (head.ends_with(' ') && !method.empty() && !libraryRoutes(method)) {
    method_ = method;
    pending_ = "POST ";
  } else {
    pending_ = std::move(head);
  }
}

void Connection::headRead(httplib::Request& req) {
  parsed_ = true;
  request_ = &req;
  req.headers.erase(kMethodHeader);
  req.headers.erase(kBodyRefusedHeader);
  if (!method_.empty()) req.headers.emplace(kMethodHeader, method_);
  inBody_ = true;
  partDeadline_ = Clock::now() + timeouts_.deadlines.body;
  const size_t limit = timeouts_.maxBodyBytes;
  std::string coding = req.get_header_value("Transfer-Encoding");
  std::transform(coding.begin(), coding.end(), coding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (coding == "chunked") {
    bodyLeft_ = limit + kChunkFramingBytes;
  } else if (req.has_header("Content-Length")) {
    unsigned long long length =
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    // The library refuses it itself, after reading it to skip it: it reads nothing.
    if (length > limit) refuseBody();
    bodyLeft_ = length > limit ? 0 : static_cast<size_t>(length);
  } else {
    bodyLeft_ = limit;  // read up to the client's close, if at all
  }
}

void Connection::refuseBody() {
  bodyRefused_ = true;
  if (request_ == nullptr) return;
  request_->headers.erase(kBodyRefusedHeader);
  request_->headers.emplace(kBodyRefusedHeader, "1");
  // The rest of the body is still on its way: the answer must close the connection.
  request_->headers.erase("Connection");
  request_->headers.emplace("Connection", "close");
}

void Connection::linger() {
  platform::finishSending(sock_);
  const auto deadline = Clock::now() + kLingerTime;
  char sink[16384];
  for (size_t dropped = 0; dropped < kLingerBytes && wait(false, deadline);) {
    long n = platform::receiveSome(sock_, sink, sizeof sink);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
}

bool Connection::is_readable() const { return buffered() > 0 || wait(false, readDeadline()); }

bool Connection::is_writable() const {
  return wait(true, Clock::now() + std::chrono::seconds(timeouts_.writeSeconds));
}

ssize_t Connection::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  if (!inBody_) return readSome(ptr, size);
  if (bodyLeft_ == 0) {
    refuseBody();
    return -1;
  }
  ssize_t n = readSome(ptr, std::min(size, bodyLeft_));
  if (n > 0) bodyLeft_ -= static_cast<size_t>(n);
  return n;
}

ssize_t Connection::readSome(char* ptr, size_t size) {
  if (pendingAt_ < pending_.size()) {
    size_t n = std::min(size, pending_.size() - pendingAt_);
    std::memcpy(ptr, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    return static_cast<ssize_t>(n);
  }
  if (bufferAt_ < filled_) {
    size_t n = std::min(size, filled_ - bufferAt_);
    std::memcpy(ptr, buffer_.data() + bufferAt_, n);
    bufferAt_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!wait(false, readDeadline())) return -1;
  if (size >= buffer_.size()) return platform::receiveSome(sock_, ptr, size);
  long got = platform::receiveSome(sock_, buffer_.data(), buffer_.size());
  if (got <= 0) return got;
  size_t n = std::min(size, static_cast<size_t>(got));
  std::memcpy(ptr, buffer_.data(), n);
  bufferAt_ = n;
  filled_ = static_cast<size_t>(got);
  return static_cast<ssize_t>(n);
}

ssize_t Connection::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return platform::sendSome(sock_, ptr, size);
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  platform::peerAddress(sock_, ip, port);
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const {
  platform::localAddress(sock_, ip, port);
}

// The library's server whose connections are read through Connection.
class HttpServer final : public httplib::Server {
 public:
  explicit HttpServer(Deadlines deadlines) : deadlines_(deadlines) {}
  void raiseBacklog() { platform::raiseListenBacklog(static_cast<int>(svr_sock_.load())); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    platform::sendImmediately(static_cast<int>(sock));
    Connection conn(static_cast<int>(sock),
                    {read_timeout_sec_, write_timeout_sec_, deadlines_, payload_max_length_},
                    [this] { return svr_sock_.load() == INVALID_SOCKET; });
    bool ok = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!conn.awaitRequest()) break;
      conn.beginRequest();
      bool closed = false;
      ok = process_request(conn, left == 1, closed,
                           [&conn](httplib::Request& req) { conn.headRead(req); });
      if (conn.bodyRefused()) {
        conn.linger();
        break;
      }
      if (!ok || closed || !conn.parsed()) break;
    }
    platform::closeConnection(static_cast<int>(sock));
    return ok;
  }

  const Deadlines deadlines_;
};

}  // namespace

std::unique_ptr<httplib::Server> newTransportServer(Deadlines deadlines) {
  return std::make_unique<HttpServer>(deadlines);
}

void raiseListenBacklog(httplib::Server& server) {
  static_cast<HttpServer&>(server).raiseBacklog();
}

bool bodyRefused(const httplib::Request& req) { return req.has_header(kBodyRefusedHeader); }

std::optional<httplib::Request> takenMethod(const httplib::Request& req) {
  if (!req.has_header(kMethodHeader)) return std::nullopt;
  httplib::Request real = req;
  real.method = req.get_header_value(kMethodHeader);
  real.headers.erase(kMethodHeader);
  return real;
}

}  // namespace tavrik::api
