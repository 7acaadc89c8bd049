#pragma once
// Asking a running tavrikd and its stack from a benchmark: the API answering, MySQL answering a
// query, a site created through the API, and requests per second that wrk measures.

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/strings.hpp"
#include "platform/process.hpp"

namespace tavrik::bench {

// True once GET /api/services answers (not just the port accepting). Asked from here, not
// through a curl process, whose own start would be counted.
inline bool apiAnswers() {
  httplib::Client client("127.0.0.1", 48120);
  client.set_connection_timeout(1);
  client.set_read_timeout(1);
  auto res = client.Get("/api/services");
  return res && res->status == 200;
}

// True once the stack's MySQL server answers a query as root (the development password).
inline bool mysqlAnswers() {
  auto out = platform::runCommand(
      {"mysql",
       {"--no-defaults", "-h", "127.0.0.1", "-P", "3306", "-u", "root", "-N", "-e", "SELECT 1"},
       {},
       {{"MYSQL_PWD", "kwpz"}},
       {}});
  return out && out->exitCode == 0;
}

// Creates a site through the API; its answer's body once it answered 200, else nothing (after
// a line on standard error).
inline std::optional<std::string> createSite(const std::string& name,
                                             const std::string& framework) {
  httplib::Client client("127.0.0.1", 48120);
  client.set_read_timeout(300);
  auto res =
      client.Post("/api/sites", R"({"name":")" + name + R"(","framework":")" + framework + R"("})",
                  "application/json");
  if (res && res->status == 200) return res->body;
  std::fprintf(stderr, "creating %s failed: %s\n", name.c_str(),
               res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
  return std::nullopt;
}

// Requests per second that wrk measured for https://127.0.0.1:<port><path> with this Host; 0
// when it failed or any answer was not a success (a server answering errors fast is no
// reference).
inline double wrk(int port, int connections, int seconds, const std::string& host,
                  const std::string& path) {
  auto out =
      platform::runCommand({"wrk",
                            {"-t", connections > 1 ? "2" : "1", "-c", std::to_string(connections),
                             "-d", std::to_string(seconds) + "s", "-H", "Host: " + host,
                             "https://127.0.0.1:" + std::to_string(port) + path}});
  if (!out || out->exitCode != 0) return 0;
  if (out->out.find("Non-2xx") != std::string::npos) {
    std::fprintf(stderr, "port %d answered with errors:\n%s", port, out->out.c_str());
    return 0;
  }
  for (const auto& line : strings::split(out->out, '\n')) {
    auto t = strings::trim(line);
    if (t.rfind("Requests/sec:", 0) == 0) return std::atof(t.c_str() + 13);
  }
  return 0;
}

}  // namespace tavrik::bench
