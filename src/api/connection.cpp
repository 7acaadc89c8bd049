#include "api/connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/socket.hpp"

namespace tavrik::api {

namespace {

// Carries a rewritten request's real method from the stream to the router.
constexpr const char* kMethodHeader = "X-Tavrik-Request-Method";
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

}  // namespace

Connection::Connection(int sock, Timeouts timeouts, std::function<bool()> stopping)
    : sock_(sock), timeouts_(timeouts), stopping_(std::move(stopping)) {}

bool Connection::wait(bool forWrite, time_t seconds) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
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

bool Connection::awaitRequest(time_t idleSeconds) {
  return buffered() > 0 || wait(false, idleSeconds);
}

void Connection::beginRequest() {
  method_.clear();
  parsed_ = false;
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

void Connection::tagMethod(httplib::Request& req) {
  parsed_ = true;
  req.headers.erase(kMethodHeader);
  if (!method_.empty()) req.headers.emplace(kMethodHeader, method_);
}

std::optional<httplib::Request> Connection::takenMethod(const httplib::Request& req) {
  if (!req.has_header(kMethodHeader)) return std::nullopt;
  httplib::Request real = req;
  real.method = req.get_header_value(kMethodHeader);
  real.headers.erase(kMethodHeader);
  return real;
}

bool Connection::is_readable() const {
  return buffered() > 0 || wait(false, timeouts_.readSeconds);
}

bool Connection::is_writable() const { return wait(true, timeouts_.writeSeconds); }

ssize_t Connection::read(char* ptr, size_t size) {
  if (size == 0) return 0;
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
  if (!wait(false, timeouts_.readSeconds)) return -1;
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

}  // namespace tavrik::api
