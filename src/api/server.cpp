#include "api/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "api/transport.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"
#include "platform/socket.hpp"

namespace tavrik::api {

namespace {

// How long stopping waits for the connection threads: a request that is still being read ends
// at its deadline, an idle connection at once.
constexpr auto kShutdownWait = std::chrono::seconds(15);
// Requests one keep-alive connection may carry; the library's default of 5 makes a polling
// dashboard reconnect all the time.
constexpr size_t kKeepAliveMaxRequests = 100000;
// How long binding the port is tried again before the server gives up, and how often.
constexpr auto kBindRetryTime = std::chrono::seconds(5);
constexpr auto kBindRetryEvery = std::chrono::milliseconds(250);
// The largest request body read; every body the API takes is a small JSON object.
constexpr size_t kMaxBodyBytes = 1 << 20;

// The library's own refusals carry no body; ours always say what went wrong.
std::string refusalMessage(int status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "unknown endpoint";
    case 405:
      return "method not allowed";
    case 411:
      return "length required";
    case 413:
      return "request body too large";
    case 414:
      return "request URI too long";
    case 431:
      return "request headers too large";
    default:
      return status >= 500 ? "internal server error" : "request refused";
  }
}

// The dashboard's own origins, as a browser writes them.
bool ownOrigin(std::string_view origin, const std::string& port) {
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

// The scheme, host and port that begin a URL ("http://127.0.0.1:48120/x?y" gives
// "http://127.0.0.1:48120"); empty when it names none.
std::string_view originOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  auto end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// A port taken a moment ago is often freed a moment later: a previous server still ending, or a
// client that polled the port before we listened and found itself connected to itself.
bool bindRetrying(httplib::Server& http, const std::string& host, int port) {
  const auto deadline = std::chrono::steady_clock::now() + kBindRetryTime;
  while (!http.bind_to_port(host, port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kBindRetryEvery);
  }
  return true;
}

// "; held by tavrikd (pid 4242)" for the processes that hold the port, where the system tells.
std::string portHolders(int port) {
  std::string named;
  for (int pid : platform::processesOnPort(port)) {
    std::string name = platform::processImageName(pid);
    named += (named.empty() ? "; held by " : ", ") + (name.empty() ? "a process" : name) +
             " (pid " + std::to_string(pid) + ")";
  }
  return named;
}

bool expectsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

// The live connection threads, shared by the server (which reads the counts) and its task queue.
struct Server::Threads {
  explicit Threads(int cap) : cap(cap) {}
  const int cap;
  mutable std::mutex mu;
  std::condition_variable ended;
  int live = 0;     // guarded by mu
  int peak = 0;     // guarded by mu
  int waiting = 0;  // guarded by mu
};

namespace {

// Gives every connection a thread of its own. Connections are few (one dashboard), and a fixed
// pool would let a handful of long site creations starve the progress polls. The threads are
// bounded all the same: at the cap the listener stops accepting until one ends (idle keep-alive
// connections end at the idle deadline, slow ones at the head or body deadline), and the
// system's listen queue holds the rest.
// Shutdown, which the listener calls once it stops accepting, waits for the live threads; the
// wait is bounded because a site creation can take minutes. The threads are tasks of the
// server's own owner, which joins them before the server goes: it is never torn down under a
// running handler.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  ThreadPerConnection(std::shared_ptr<Server::Threads> live, core::TaskOwner& owner)
      : live_(std::move(live)), owner_(owner) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(live_->mu);
      ++live_->waiting;
      live_->ended.wait(lock, [this] { return live_->live < live_->cap; });
      --live_->waiting;
      live_->peak = std::max(live_->peak, ++live_->live);
    }
    // The counts outlive the queue: a thread still running after a timed-out shutdown must not
    // touch freed memory when it ends.
    auto run = [live = live_, fn = std::move(fn)](const std::atomic<bool>&) {
      fn();
      std::lock_guard<std::mutex> lock(live->mu);
      --live->live;
      live->ended.notify_all();
    };
    if (!owner_.Start("connection", run)) {
      const std::atomic<bool> stopping{true};
      run(stopping);  // only while the server is being destroyed
    }
  }

  void shutdown() override {
    std::unique_lock<std::mutex> lock(live_->mu);
    live_->ended.wait_for(lock, kShutdownWait, [this] { return live_->live == 0; });
  }

 private:
  std::shared_ptr<Server::Threads> live_;
  core::TaskOwner& owner_;
};

void setCrossOriginHeaders(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
  res.set_header("Access-Control-Max-Age", "86400");
}

}  // namespace

Server::Server(app::ServerEngine& engine, std::string baseDir, std::string uiDir,
               int maxConnections, Deadlines deadlines)
    : engine_(engine),
      baseDir_(std::move(baseDir)),
      uiDir_(std::move(uiDir)),
      ctx_{engine_, progress_, baseDir_, [this] { Stop(); }},
      threads_(std::make_shared<Threads>(maxConnections)),
      http_(newTransportServer(deadlines)) {
  // Every connection holds a descriptor besides its thread.
  platform::allowOpenConnections(maxConnections);
  http_->new_task_queue = [this] { return new ThreadPerConnection(threads_, connections_); };
  // What the answers' Keep-Alive header announces.
  http_->set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(deadlines.idle).count()));
  http_->set_keep_alive_max_count(kKeepAliveMaxRequests);
  http_->set_payload_max_length(kMaxBodyBytes);
  http_->set_socket_options([](socket_t sock) { platform::configureListenSocket(sock); });
  // A body-carrying method without Content-Length (plain `curl -X POST`) has an empty body; the
  // library would otherwise read until the client closes, which it never does.
  http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!expectsBody(req.method) || req.has_header("Content-Length") ||
        req.has_header("Transfer-Encoding"))
      return httplib::Server::HandlerResponse::Unhandled;
    Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // What the library refuses before any handler ran (malformed or over-long requests, bodies
  // over the limit) still gets a JSON error and the cross-origin headers.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (bodyRefused(req)) res.status = 413;
        if (!res.has_header("Access-Control-Allow-Origin")) setCrossOriginHeaders(res);
        writeError(res, res.status, refusalMessage(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  const char* any = R"(.*)";
  http_->Get(any, handler);
  http_->Post(any, handler);
  http_->Put(any, handler);
  http_->Delete(any, handler);
  http_->Options(any, handler);
  http_->Patch(any, handler);

  addAllActions(actions_);
  addAllRoutes(routes_, actions_);
}

Server::~Server() = default;

Result<int> Server::Bind(const std::string& host, int port) {
  int bound = port;
  if (port == 0) {
    bound = http_->bind_to_any_port(host);
    if (bound < 0) return fail("listen tcp " + host + ":0: bind failed");
  } else if (!bindRetrying(*http_, host, port)) {
    return fail("listen tcp " + host + ":" + std::to_string(port) +
                ": bind: address already in use" + portHolders(port));
  }
  raiseListenBacklog(*http_);
  port_ = bound;
  return bound;
}

Status Server::Serve() {
  if (!http_->listen_after_bind()) return fail("http server stopped listening");
  return {};
}

void Server::Stop() { http_->stop(); }

// A page on another origin, or a host name rebound to 127.0.0.1, must not drive a daemon that
// can create sites, run programs and shut itself down: only our own origin may call us.
bool Server::allowed(const httplib::Request& req, httplib::Response& res) const {
  const std::string port = std::to_string(port_.load());
  const std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    writeError(res, 403, "forbidden host");
    return false;
  }
  if (req.has_header("Origin")) {
    if (!ownOrigin(req.get_header_value("Origin"), port)) {
      writeError(res, 403, "forbidden origin");
      return false;
    }
  } else {
    // An image, a link or a navigation from another site's page carries no Origin, but the
    // browser still says where it comes from: in Sec-Fetch-Site, or (older browsers, or a
    // privacy setting that drops the fetch metadata) only in Referer. Without either header
    // (scripts, curl) the request passes.
    const std::string fetchSite = req.get_header_value("Sec-Fetch-Site");
    const std::string referer = req.get_header_value("Referer");
    if (fetchSite == "cross-site" || fetchSite == "same-site" ||
        (!referer.empty() && !ownOrigin(originOf(referer), port))) {
      writeError(res, 403, "cross-site request refused");
      return false;
    }
  }
  return true;
}

Server::ConnectionCounts Server::Connections() const {
  std::lock_guard<std::mutex> lock(threads_->mu);
  return {threads_->live, threads_->peak, threads_->waiting};
}

void Server::Handle(const httplib::Request& req, httplib::Response& res) {
  // A method the library does not parse reached us in disguise; route the real one.
  if (auto real = takenMethod(req)) return Handle(*real, res);
  setCrossOriginHeaders(res);
  if (!allowed(req, res)) return;
  // A chunked body is cut off only a little past the limit, with its framing.
  if (req.body.size() > kMaxBodyBytes) {
    writeError(res, 413, refusalMessage(413));
    return;
  }
  if (req.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  if (req.path.starts_with("/api")) {
    handleAPI(req, res);
  } else {
    handleStatic(req, res);
  }
}

void Server::handleAPI(const httplib::Request& req, httplib::Response& res) {
  std::string_view rest(req.path);
  rest.remove_prefix(4);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // The JSON decoders recurse once per level; a body of a hundred thousand brackets must be
  // refused before any of them sees it.
  if (nestsDeeperThan(req.body, kMaxJsonDepth)) {
    writeError(
        res, 400,
        "invalid JSON body: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return;
  }
  Call call{ctx_, req, res, {}, {}};
  if (!rest.empty()) call.segments = strings::split(rest, '/');
  if (!routes_.dispatch(call)) writeError(res, 404, "unknown endpoint");
}

}  // namespace tavrik::api
