#pragma once
// The HTTP front: one loopback listener carrying the JSON API under /api and the dashboard's
// static files. Every connection runs on its own thread, so a request that holds its connection
// for minutes (a site creation) never keeps another from being answered.

#include <atomic>
#include <memory>
#include <string>

#include "api/deadlines.hpp"
#include "api/progress.hpp"
#include "api/routes.hpp"
#include "app/engine.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tavrik::api {

// Connections served at once; more wait in the system's listen queue until one ends. Far more
// than a dashboard and a few command-line clients ever open, so that while some clients
// misbehave (slow or silent connections, each closed at its deadline) the others still get a
// thread at once.
inline constexpr int kMaxConnections = 1024;

class Server {
 public:
  Server(app::ServerEngine& engine, std::string baseDir, std::string uiDir,
         int maxConnections = kMaxConnections, Deadlines deadlines = {});
  ~Server();

  // Binds to host:port; port 0 picks a free one. Returns the bound port.
  Result<int> Bind(const std::string& host, int port);
  // Serves until Stop; an error when the listener fails.
  Status Serve();
  void Stop();

  // The whole pipeline for one request: guard, cross-origin headers, API or static files.
  void Handle(const httplib::Request& req, httplib::Response& res);

  // Connection threads now, the most there were at once, and accepted connections that wait for
  // one because maxConnections are live.
  struct ConnectionCounts {
    int live = 0;
    int peak = 0;
    int waiting = 0;
  };
  ConnectionCounts Connections() const;

  struct Threads;  // the connection threads' shared counts

 private:
  bool allowed(const httplib::Request& req, httplib::Response& res) const;
  void handleAPI(const httplib::Request& req, httplib::Response& res);
  void handleStatic(const httplib::Request& req, httplib::Response& res);

  app::ServerEngine& engine_;
  const std::string baseDir_;
  const std::string uiDir_;
  ProgressRegistry progress_;
  SiteActions actions_;  // filled at construction, read-only afterwards
  Routes routes_;        // filled at construction, read-only afterwards
  Context ctx_;
  std::shared_ptr<Threads> threads_;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<int> port_{0};
  // Runs every connection. Last, so that it is destroyed first: it joins the connection threads
  // before anything they use goes.
  core::TaskOwner connections_;
};

}  // namespace tavrik::api
