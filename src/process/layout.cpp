#include "process/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <functional>
#include <system_error>

#include "core/console.hpp"
#include "core/strings.hpp"
#include "platform/detached.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/mail.hpp"
#include "platform/paths.hpp"
#include "text/escape.hpp"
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
  // A server in the mysql folder comes with its own install tool or with none (Oracle MySQL's
  // server initialises its data itself): a tool from the search path belongs to another server.
  const fs::path bin = mysqlDir / "bin";
  const bool bundled = mysqld().parent_path() == bin;
  auto look = [&](const char* name) {
    return platform::findProgram(bin / platform::programFileName(name),
                                 searchPath && !bundled ? name : "");
  };
  fs::path p = look("mariadb-install-db");
  if (p.empty()) p = look("mysql_install_db");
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

// Copies `file` to "<file>.orig" (or ".orig.2", ".orig.3", ... when that is taken); the copy's
// path. Nothing is overwritten.
Result<fs::path> keepAside(const fs::path& file) {
  for (int n = 1; n < 100; ++n) {
    fs::path aside = file;
    aside += n == 1 ? std::string(".orig") : ".orig." + std::to_string(n);
    if (files::exists(aside)) continue;
    std::error_code ec;
    if (!fs::copy_file(file, aside, ec))
      return fail("copy " + platform::pathToUtf8(file) + " to " + platform::pathToUtf8(aside) +
                  ": " + files::errorText(ec));
    return aside;
  }
  return fail("copy " + platform::pathToUtf8(file) + ": too many copies kept beside it");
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
       {"ErrorLog", platform::pathToGenericUtf8(p.nginxErrorLog)},
       {"PidFile", platform::pathToGenericUtf8(p.nginxDir / "logs" / "nginx.pid")},
       {"AccessLog", platform::pathToGenericUtf8(p.nginxDir / "logs" / "access.log")},
       {"ClientBodyTemp", platform::pathToGenericUtf8(p.nginxDir / "temp" / "client_body")},
       {"ProxyTemp", platform::pathToGenericUtf8(p.nginxDir / "temp" / "proxy")},
       {"FastCGITemp", platform::pathToGenericUtf8(p.nginxDir / "temp" / "fastcgi")},
       {"UwsgiTemp", platform::pathToGenericUtf8(p.nginxDir / "temp" / "uwsgi")},
       {"ScgiTemp", platform::pathToGenericUtf8(p.nginxDir / "temp" / "scgi")},
       {"UnclaimedHeader", std::string(kUnclaimedHeader)},
       {"VHosts", platform::pathToGenericUtf8(include.empty() ? p.vhostsDir / "*.conf"
                                                              : platform::utf8ToPath(include))}});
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
  if (files::exists(p.nginxConf)) {
    auto present = files::readFile(p.nginxConf);
    if (!present) return fail(present.error());
    if (includesSiteConfigs(p, *present)) return {};
  }
  auto main = nginxMainConfig(p, platform::isElevated() ? "root" : "");
  if (!main) return fail(main.error());
  if (!files::exists(p.nginxConf)) return writeIfMissing(p.nginxConf, *main);
  // One that came with nginx (or was written by hand) serves no site of ours: ours replaces it,
  // and a copy keeps it for its owner.
  auto kept = keepAside(p.nginxConf);
  if (!kept) return fail(kept.error());
  if (auto st = files::writeFileAtomic(p.nginxConf, *main); !st) return st;
  console::line("⚠️  [NGINX] " + platform::pathToUtf8(p.nginxConf) +
                " did not include the sites' configurations: replaced, the previous one kept as " +
                platform::pathToUtf8(*kept));
  return {};
}

bool includesSiteConfigs(const StackPaths& p, std::string_view conf) {
  const std::string line =
      "include " + text::nginxQuoted(platform::pathToGenericUtf8(p.vhostsDir / "*.conf")) + ";";
  for (const std::string& raw : strings::split(conf, '\n'))
    if (strings::trim(raw) == line) return true;
  return false;
}

Result<std::string> phpIniText(const StackPaths& p, const std::vector<std::string>& extensions) {
  // Where PHP hands mail to a program rather than speaking SMTP itself, that program delivers
  // to the mail catcher; without it PHP would use the machine's own sendmail.
  return renderStackFile("php.ini",
                         {{"ErrorLog", platform::pathToUtf8(p.logsDir / "php_errors.log")},
                          {"SendmailPath", platform::phpSendmailPath(1025).value_or("")},
                          {"ExtensionDir", platform::pathToUtf8(p.phpDir / "ext")},
                          {"Extensions", extensions}});
}

Status ensurePhpLayout(const StackPaths& p) {
  if (files::exists(p.phpIni)) return {};
  // Only those whose file is there: PHP refuses to start over one it cannot load.
  std::vector<std::string> present;
  for (std::string_view name : kPhpExtensions)
    if (auto file = platform::phpExtensionFileName(name);
        file && files::isRegularFile(p.phpDir / "ext" / platform::utf8ToPath(*file)))
      present.emplace_back(name);
  auto ini = phpIniText(p, present);
  if (!ini) return fail(ini.error());
  return writeIfMissing(p.phpIni, *ini);
}

std::vector<std::string> mysqlInstallArgs(const StackPaths& p, const fs::path& tool, bool windows) {
  // MariaDB's Windows install program takes its own options, and leaves root without a
  // password unless given one (never on a command line: the password is set on first start).
  if (windows) return {"--datadir=" + platform::pathToUtf8(p.mysqlData)};
  std::vector<std::string> args = {"--no-defaults",
                                   "--datadir=" + platform::pathToUtf8(p.mysqlData),
                                   "--auth-root-authentication-method=normal", "--skip-test-db"};
  // A bundled server finds its own files under the mysql directory.
  if (tool.parent_path() == p.mysqlDir / "bin")
    args.push_back("--basedir=" + platform::pathToUtf8(p.mysqlDir));
  // No "--user": the install tool then changes the owner of the data directory with the path
  // unquoted, which fails on a base directory with a space, and of the system's own PAM helper,
  // which is not ours to touch. Run as root without it, the files are root's, as the server's.
  return args;
}

std::vector<std::string> mysqlInitializeArgs(const StackPaths& p, const fs::path& mysqld,
                                             bool windows, bool asRoot) {
  // "--no-defaults" must come first; "-insecure" leaves root without a password, set on the
  // first start through the client's option file.
  std::vector<std::string> args = {"--no-defaults", "--initialize-insecure",
                                   "--datadir=" + platform::pathToUtf8(p.mysqlData)};
  if (mysqld.parent_path() == p.mysqlDir / "bin")
    args.push_back("--basedir=" + platform::pathToUtf8(p.mysqlDir));
  // On Windows the server writes its messages into a file in the data directory unless told
  // otherwise; the console is where a failure's reason is read from.
  if (windows) args.push_back("--console");
  // The server refuses to run as root unless told to.
  if (asRoot && !windows) args.push_back("--user=root");
  return args;
}

Status ensureMySQLLayout(const StackPaths& p, platform::Runner& runner,
                         const std::function<void(const std::string&)>& note) {
  if (files::isDirectory(p.mysqlData / "mysql")) return {};
  const bool windows = platform::scriptKind() == platform::ScriptKind::kPowerShell;
  platform::Command cmd{{}, {}, p.mysqlDir, {}, {}};
  if (fs::path tool = p.mysqlInstallDb(); !tool.empty()) {
    cmd.program = tool;
    cmd.args = mysqlInstallArgs(p, tool, windows);
  } else if (fs::path mysqld = p.mysqld(); !mysqld.empty()) {
    cmd.program = mysqld;
    cmd.args = mysqlInitializeArgs(p, mysqld, windows, platform::isElevated());
  } else {
    return fail("mysql install tool not found");
  }
  std::error_code ec;
  if (fs::is_directory(p.mysqlData, ec) && !fs::is_empty(p.mysqlData, ec)) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    fs::path aside = p.mysqlData;
    aside += ".aside-" + std::to_string(now);
    fs::rename(p.mysqlData, aside, ec);
    if (ec)
      return fail(fmt::format(
          "failed to initialise mysql data directory: {} holds files but no system tables, and "
          "it could not be moved aside ({}); move it away and start again",
          platform::pathToUtf8(p.mysqlData), files::errorText(ec)));
    if (note)
      note(fmt::format("{} held files but no system tables; kept as {}, and a new one is made",
                       platform::pathToUtf8(p.mysqlData), platform::pathToUtf8(aside)));
  } else {
    fs::remove(p.mysqlData, ec);  // empty, or not there
  }
  if (auto made = files::makeDirs(p.mysqlDir); !made) return made;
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
  if (platform::pathToUtf8(inData).size() <= 100) return inData;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = paths.mysqlData;
  return tmp / fmt::format("tavrik-mysqld-{:016x}.sock",
                           std::hash<std::string>{}(platform::pathToUtf8(paths.base)));
}

}  // namespace

std::vector<std::string> mysqlServerArgs(const StackPaths& paths, int port) {
  return {// No option files: the server must not pick up the system's sockets, pid files or logs.
          "--no-defaults", "--datadir=" + platform::pathToUtf8(paths.mysqlData),
          fmt::format("--port={}", port), "--console", "--bind-address=127.0.0.1",
          "--socket=" + platform::pathToUtf8(mysqlSocket(paths)),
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
  auto aside = [](const std::string& line) { console::line("⚠️  [MYSQL] " + line); };
  for (Status s : {ensureNginxLayout(p), ensurePhpLayout(p), ensureMySQLLayout(p, runner, aside)})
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
