#pragma once
// The reference the PHP benchmarks measure against: nginx tuned by hand (as many workers as
// cores, no access log, a TLS session cache, kept-alive FastCGI connections to php-fpm over a
// unix socket) in front of php-fpm with static children, all kept in one directory.

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrik::bench {

// nginx's configuration with the upstream "fpm" (php-fpm's socket in `dir`) and `servers`.
inline std::string referenceNginxConf(const std::filesystem::path& dir, std::string_view servers) {
  // Its workers must reach php-fpm's socket, which belongs to the user that runs the benchmark.
  std::string user = ::geteuid() == 0 ? "user root;\n" : "";
  return user + fmt::format(R"(worker_processes auto;
error_log {dir}/error.log;
pid {dir}/nginx.pid;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    ssl_session_cache shared:SSL:10m;
    client_body_temp_path {dir}/body;
    fastcgi_temp_path {dir}/fastcgi;
    proxy_temp_path {dir}/proxy;
    uwsgi_temp_path {dir}/uwsgi;
    scgi_temp_path {dir}/scgi;
    upstream fpm {{
        server unix:{dir}/fpm.sock;
        keepalive 16;
    }}
{servers}}}
)",
                            fmt::arg("dir", dir.string()), fmt::arg("servers", servers));
}

// php-fpm's configuration: its pid and log in `dir`, the pool "www" on the socket the nginx
// above reaches, and any `more` pools (see fpmPool).
inline std::string fpmPool(std::string_view name, std::string_view listen) {
  std::string user = ::geteuid() == 0 ? "user = root\ngroup = root\n" : "";
  // As many static children as a site's pool runs.
  return fmt::format(
      "[{}]\nlisten = {}\npm = static\npm.max_children = 8\npm.max_requests = 1000\n{}", name,
      listen, user);
}

inline std::string fpmConf(const std::filesystem::path& dir, std::string_view more = "") {
  return fmt::format("[global]\npid = {0}/fpm.pid\nerror_log = {0}/fpm.log\ndaemonize = no\n",
                     dir.string()) +
         fpmPool("www", (dir / "fpm.sock").string()) + std::string(more);
}

}  // namespace tavrik::bench
