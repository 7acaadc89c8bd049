/*
 * Implements the route table and the site-action table. Patterns are split into segments once,
 * when added. Dispatch walks the routes in insertion order and remembers a pattern that fit with
 * the wrong method; only when no route's pattern fit does it try the fallbacks. Site actions are a
 * map keyed by exact name with their own method check. Call reads captures from the matched route
 * and query values from the request.
 */
#include "api/routes.hpp"

#include <algorithm>

#include "api/respond.hpp"
#include "core/strings.hpp"

namespace tavrik::api {

namespace {

// "/api/sites/{id}" -> {"sites", "{id}"}: the same trimming as request paths, so a pattern reads
// like the path it serves.
std::vector<std::string> patternSegments(std::string_view pattern) {
  if (pattern.starts_with("/api")) pattern.remove_prefix(4);
  while (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  while (!pattern.empty() && pattern.back() == '/') pattern.remove_suffix(1);
  if (pattern.empty()) return {};
  return strings::split(pattern, '/');
}

bool accepts(const Methods& methods, const std::string& method) {
  return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}

}  // namespace

struct Routes::Route {
  Methods methods;
  std::vector<std::string> segments;  // literals and "{name}" captures, "**" removed
  bool rest = false;                  // the pattern ended in "**"
  Handler handler;

  Route(Methods m, std::string_view pattern, Handler h)
      : methods(std::move(m)), segments(patternSegments(pattern)), handler(std::move(h)) {
    if (!segments.empty() && segments.back() == "**") {
      rest = true;
      segments.pop_back();
    }
  }

  // The captures when the path fits the pattern.
  bool match(const std::vector<std::string>& path,
             std::map<std::string, std::string>& params) const {
    if (rest ? path.size() < segments.size() : path.size() != segments.size()) return false;
    // Captures go into a local map and reach `params` only on a full match, so a failed route
    // leaves the caller's map untouched.
    std::map<std::string, std::string> captured;
    for (size_t i = 0; i < segments.size(); ++i) {
      const std::string& s = segments[i];
      if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        captured[s.substr(1, s.size() - 2)] = path[i];
      } else if (s != path[i]) {
        return false;
      }
    }
    params = std::move(captured);
    return true;
  }
};

Routes::Routes() = default;
Routes::~Routes() = default;
Routes::Routes(Routes&&) noexcept = default;

void Routes::add(Methods methods, std::string pattern, Handler handler) {
  routes_.emplace_back(std::move(methods), pattern, std::move(handler));
}

void Routes::fallback(std::string pattern, int status, std::string message) {
  fallbacks_.emplace_back(kAnyMethod, pattern, answer(status, std::move(message)));
}

bool Routes::dispatch(Call& call) const {
  bool pathKnown = false;
  std::map<std::string, std::string> params;
  for (const Route& r : routes_) {
    if (!r.match(call.segments, params)) continue;
    // A pattern that fits with the wrong method is remembered, not answered, so a later route with
    // the same pattern and an accepting method can still take the call.
    if (!accepts(r.methods, call.req.method)) {
      pathKnown = true;
      continue;
    }
    call.params = std::move(params);
    r.handler(call);
    return true;
  }
  if (pathKnown) {
    writeError(call.res, 405, "method not allowed");
    return true;
  }
  for (const Route& f : fallbacks_) {
    // The fallback's captures are never moved into call.params, so a fallback handler sees no
    // params.
    if (!f.match(call.segments, params)) continue;
    f.handler(call);
    return true;
  }
  return false;
}

void SiteActions::add(std::string name, Methods methods, Handler handler) {
  actions_[std::move(name)] = Action{std::move(methods), std::move(handler)};
}

bool SiteActions::dispatch(const std::string& name, Call& call) const {
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  // Each name has one entry, so a wrong method is always answered 405. Adding a name again
  // replaces its methods and handler.
  if (!accepts(it->second.methods, call.req.method)) {
    writeError(call.res, 405, "method not allowed");
    return true;
  }
  it->second.handler(call);
  return true;
}

const std::string& Call::param(const std::string& name) const {
  static const std::string kNone;
  auto it = params.find(name);
  return it == params.end() ? kNone : it->second;
}

std::string Call::query(const std::string& name) const { return req.get_param_value(name); }

Handler answer(int status, std::string message) {
  return
      [status, message = std::move(message)](Call& call) { writeError(call.res, status, message); };
}

}  // namespace tavrik::api
