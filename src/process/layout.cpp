#include "process/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <system_error>

#include "core/strings.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/mail.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace fs = std::filesystem;

namespace tavrik::process {

StackPaths::StackPaths(fs::path baseDir, bool searchPath)
    : base(std::move(baseDir)),
      mysqlDir(base / "mysql"),
      mysqlData(mysqlDir / "data"),
      nginxDir(base / "nginx"),
      nginxConf(nginxDir / "conf" / "nginx.conf"),
      nginxErrorLog(nginxDir / "logs" / "error.log"),
      phpDir(base / "php"),
      phpIni(phpDir / "php.ini"),
      logsDir(base / "logs"),
      vhostsDir(nginxDir / "vhosts"),
      mailDir(base / "mail"),
      mailDevDir(searchPath ? platform::mailDevPrefix() : fs::path()),
      searchPath(searchPath) {}

fs::path StackPaths::find(const fs::path& preferred, const char* name) const {
  return platform::findProgram(preferred, searchPath ? name : "");
}

fs::path StackPaths::mysqld() const {
  fs::path p = find(mysqlDir / "bin" / platform::programFileName("mysqld"), "mysqld");
  if (p.empty()) p = find(mysqlDir / "bin" / platform::programFileName("mariadbd"), "mariadbd");
  return p;
}

fs::path StackPaths::mysqlClient() const {
  return find(mysqlDir / "bin" / platform::programFileName("mysql"), "mysql");
}

fs::path StackPaths::mysqlDump() const {
  fs::path p = find(mysqlDir / "bin" / platform::programFileName("mariadb-dump"), "mariadb-dump");
  if (p.empty()) p = find(mysqlDir / "bin" / platform::programFileName("mysqldump"), "mysqldump");
  return p;
}

fs::path StackPaths::mysqlInstallDb() const {
  fs::path p = find(mysqlDir / "bin" / platform::programFileName("mariadb-install-db"),
                    "mariadb-install-db");
  if (p.empty())
    p = find(mysqlDir / "bin" / platform::programFileName("mysql_install_db"), "mysql_install_db");
  return p;
}

fs::path StackPaths::nginx() const {
  return find(nginxDir / platform::programFileName("nginx"), "nginx");
}

fs::path StackPaths::phpCgi() const {
  return find(phpDir / platform::programFileName("php-cgi"), "php-cgi");
}

fs::path StackPaths::mailpit() const {
  return find(base / "bin" / platform::programFileName("mailpit"), "mailpit");
}

fs::path StackPaths::mailDev() const {
  if (mailDevDir.empty()) return {};
  return platform::findProgram(mailDevDir / "node_modules" / ".bin" / "maildev", "");
}

namespace {

// Renders a stack file from its compiled-in template.
Result<std::string> renderStackFile(std::string_view name, const nlohmann::ordered_json& data) {
  auto source = text::embedded("process/" + std::string(name));
  if (!source) return fail(source.error());
  return text::render(name, *source, data);
}

Status writeIfMissing(const fs::path& path, std::string_view content) {
  if (files::exists(path)) return {};
  if (auto made = files::makeDirs(path.parent_path()); !made) return made;
  return files::writeFile(path, content);
}

}  // namespace

Result<std::string> nginxMainConfig(const StackPaths& p, const std::string& user,
                                    const std::string& include) {
  // nginx reads "\n" and "\t" in any word as a line break and a tab ("C:\TavrikServer\nginx"),
  // so Windows paths go in with forward slashes, which nginx takes there as well.
  return renderStackFile(
      "nginx.conf",
      {{"User", user},
       // One worker serves one developer's requests with room to spare (PHP runs in the
       // pools), and each reload starts and ends one process rather than one per core. A
       // number rather than "auto": a reload waits for every worker of the running
       // configuration, and counts them against it.
       {"Workers", 1},
       {"ErrorLog", p.nginxErrorLog.generic_string()},
       {"PidFile", (p.nginxDir / "logs" / "nginx.pid").generic_string()},
       {"AccessLog", (p.nginxDir / "logs" / "access.log").generic_string()},
       {"ClientBodyTemp", (p.nginxDir / "temp" / "client_body").generic_string()},
       {"ProxyTemp", (p.nginxDir / "temp" / "proxy").generic_string()},
       {"FastCGITemp", (p.nginxDir / "temp" / "fastcgi").generic_string()},
       {"UwsgiTemp", (p.nginxDir / "temp" / "uwsgi").generic_string()},
       {"ScgiTemp", (p.nginxDir / "temp" / "scgi").generic_string()},
       {"VHosts",
        (include.empty() ? p.vhostsDir / "*.conf" : fs::path(include)).generic_string()}});
}

Status ensureNginxLayout(const StackPaths& p) {
  for (const fs::path& dir : {p.nginxDir / "logs", p.nginxDir / "temp", p.vhostsDir, p.logsDir})
    if (auto made = files::makeDirs(dir); !made) return made;
  fs::path conf = p.nginxConf.parent_path();
  for (const char* name : {"fastcgi_params", "mime.types"}) {
    if (files::exists(conf / name)) continue;
    auto text = renderStackFile(name, nlohmann::ordered_json::object());
    if (!text) return fail(text.error());
    if (auto s = writeIfMissing(conf / name, *text); !s) return s;
  }
  if (files::exists(p.nginxConf)) return {};
  auto main = nginxMainConfig(p, platform::isElevated() ? "root" : "");
  if (!main) return fail(main.error());
  return writeIfMissing(p.nginxConf, *main);
}

Status ensurePhpLayout(const StackPaths& p) {
  if (files::exists(p.phpIni)) return {};
  // Where PHP hands mail to a program rather than speaking SMTP itself, that program delivers
  // to the mail catcher; without it PHP would use the machine's own sendmail.
  auto ini =
      renderStackFile("php.ini", {{"ErrorLog", (p.logsDir / "php_errors.log").string()},
                                  {"SendmailPath", platform::phpSendmailPath(1025).value_or("")}});
  if (!ini) return fail(ini.error());
  return writeIfMissing(p.phpIni, *ini);
}

Status ensureMySQLLayout(const StackPaths& p, platform::Runner& runner) {
  if (files::isDirectory(p.mysqlData / "mysql")) return {};
  fs::path tool = p.mysqlInstallDb();
  if (tool.empty()) return fail("mysql install tool not found");
  std::error_code ec;
  fs::remove_all(p.mysqlData, ec);
  if (auto made = files::makeDirs(p.mysqlDir); !made) return made;
  platform::Command cmd{tool,
                        {"--no-defaults", "--datadir=" + p.mysqlData.string(),
                         "--auth-root-authentication-method=normal", "--skip-test-db"},
                        p.mysqlDir,
                        {},
                        {}};
  // A bundled server finds its own files under the mysql directory.
  if (tool.parent_path() == p.mysqlDir / "bin")
    cmd.args.push_back("--basedir=" + p.mysqlDir.string());
  // No "--user": the install tool then changes the owner of the data directory with the path
  // unquoted, which fails on a base directory with a space, and of the system's own PAM helper,
  // which is not ours to touch. Run as root without it, the files are root's, as the server's.
  auto out = runner.Run(cmd);
  std::string reason;
  if (!out)
    reason = out.error().message;
  else if (out->exitCode != 0)
    reason = fmt::format("exit status {}: {}", out->exitCode, out->combined());
  if (reason.empty()) return {};
  fs::remove_all(p.mysqlData, ec);
  return fail("failed to initialise mysql data directory: " + reason);
}

namespace {

// The server's local socket, in its data directory. Socket addresses hold about a hundred bytes,
// so a deep base directory gets one in the temporary folder instead, named after the base.
fs::path mysqlSocket(const StackPaths& paths) {
  fs::path inData = paths.mysqlData / "mysqld.sock";
  if (inData.string().size() <= 100) return inData;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = paths.mysqlData;
  return tmp /
         fmt::format("tavrik-mysqld-{:016x}.sock", std::hash<std::string>{}(paths.base.string()));
}

}  // namespace

std::vector<std::string> mysqlServerArgs(const StackPaths& paths, int port) {
  return {// No option files: the server must not pick up the system's sockets, pid files or logs.
          "--no-defaults", "--datadir=" + paths.mysqlData.string(), fmt::format("--port={}", port),
          "--console", "--bind-address=127.0.0.1", "--socket=" + mysqlSocket(paths).string(),
          // The MyISAM and Aria caches take 128 MiB each by default and are set up before the
          // server listens; here they hold the server's own tables and little else (sites' tables
          // are InnoDB), and the smaller caches take about a third off the start's processor time.
          // Aria is MariaDB's own: "loose-" lets a MySQL server start without it.
          "--key-buffer-size=8M", "--loose-aria-pagecache-buffer-size=8M",
          // InnoDB's log buffer is filled in at start (16 MiB by default): 2 MiB holds any
          // development transaction but a bulk import's, which then writes a little more often.
          // Development databases fit a 32 MiB page cache many times; pages are only taken as
          // they are read.
          "--innodb-log-buffer-size=2M", "--innodb-buffer-pool-size=32M",
          // The pages of the last run are not read back at start, nor their list written at the
          // end: the first queries read what they need, and the idle server holds nothing else.
          "--innodb-buffer-pool-load-at-startup=OFF", "--innodb-buffer-pool-dump-at-shutdown=OFF",
          // Monitoring tables nobody reads. (Names are still resolved: without it a connection
          // to 127.0.0.1 is no longer the 'root'@'localhost' account.)
          "--performance-schema=OFF"};
}

Status ensureStackLayout(const StackPaths& p, platform::Runner& runner) {
  Status first;
  for (Status s : {ensureNginxLayout(p), ensurePhpLayout(p), ensureMySQLLayout(p, runner)})
    if (!s && first) first = s;
  return first;
}

std::optional<int> nginxWorkerCount(std::string_view conf) {
  constexpr std::string_view kDirective = "worker_processes";
  for (const std::string& raw : strings::split(conf, '\n')) {
    std::string line = strings::trim(raw);
    if (!line.starts_with(kDirective) || line.size() == kDirective.size() ||
        !std::isspace(static_cast<unsigned char>(line[kDirective.size()])))
      continue;
    std::string value = strings::trim(std::string_view(line).substr(kDirective.size()));
    if (!value.ends_with(';')) return std::nullopt;
    value = strings::trim(std::string_view(value).substr(0, value.size() - 1));
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 1) return std::nullopt;
    return n;
  }
  return 1;
}

}  // namespace tavrik::process
