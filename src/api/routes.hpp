#pragma once
// The API's route table. Each route group lives in its own file (`src/api/<group>_routes.cpp`)
// and exports one free function that adds its routes, for example
//
//   void addMarketplaceRoutes(Routes& routes) {
//     routes.add({"GET"}, "/api/marketplace/templates/**", listTemplates);
//     routes.add({"POST"}, "/api/marketplace/launch/**", launch);
//     routes.fallback("/api/marketplace/**", 404, "unknown marketplace route");
//   }
//
// and the per-site tools under /api/sites/{action} are a name-to-handler table:
//
//   void addEnvActions(SiteActions& actions) {
//     actions.add("env", {"GET", "POST"}, handleEnv);
//   }
//
// Patterns are slash-separated segments after the leading "/api" has been trimmed of its
// slashes as before: a literal segment, "{name}" for exactly one segment (read back with
// Call::param), and a final "**" for any number of further segments (zero included).
// Routes are tried in the order they were added; the first whose pattern and methods both fit
// answers. A path that matches a route's pattern but not its methods is answered 405 "method not
// allowed", unless another route with that pattern accepts the method. Fallbacks are consulted
// only when no route's pattern fits the path. Tables are filled at start and read-only
// afterwards, so any request thread may dispatch through them.

#include <httplib.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace tavrik::app {
class ServerEngine;
}

namespace tavrik::api {

class ProgressRegistry;

// Everything a handler may reach besides its request: the engine, the progress registry, the
// base directory, and a way to stop the server (system routes).
struct Context {
  app::ServerEngine& engine;
  ProgressRegistry& progress;
  const std::string& baseDir;
  std::function<void()> stopServer;  // ends the listener; never null
};

// One request being answered.
struct Call {
  Context& ctx;
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> segments;          // the path after "/api", split at "/"
  std::map<std::string, std::string> params;  // "{name}" captures of the matched pattern

  const std::string& param(const std::string& name) const;  // empty when absent
  std::string query(const std::string& name) const;         // first value, empty when absent
};

using Handler = std::function<void(Call&)>;

// A handler that answers every call with the error `message` under `status`.
Handler answer(int status, std::string message);

// A set of method names ("GET", "POST", ...); empty means any method.
using Methods = std::vector<std::string>;
inline const Methods kAnyMethod{};

class Routes {
 public:
  void add(Methods methods, std::string pattern, Handler handler);
  // When no route matches a path under `pattern`, answer `status` with `message`.
  void fallback(std::string pattern, int status, std::string message);
  // Answers the call; false when nothing in the table matched (the caller answers 404).
  bool dispatch(Call& call) const;

 private:
  struct Route;
  std::vector<Route> routes_;
  std::vector<Route> fallbacks_;

 public:
  Routes();
  ~Routes();
  Routes(Routes&&) noexcept;
};

class SiteActions {
 public:
  // `methods` empty: any method. A method outside the set gets 405 "method not allowed".
  void add(std::string name, Methods methods, Handler handler);
  // Answers the call for the action `name`; false when no such action exists.
  bool dispatch(const std::string& name, Call& call) const;

 private:
  struct Action {
    Methods methods;
    Handler handler;
  };
  std::map<std::string, Action> actions_;
};

}  // namespace tavrik::api
