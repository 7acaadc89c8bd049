#pragma once
// The first-run layout of the stack under the base directory: the files a bundled installation
// would ship, written only when missing, so that the services start from an empty directory.
// Everything points inside the base directory; nothing of the system's own nginx, PHP or MySQL
// configuration is read or written.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::process {

// Where the stack's programs and files live under one base directory. Programs are looked for
// under the base directory first, then (when `searchPath`) on the search path.
struct StackPaths {
  explicit StackPaths(std::filesystem::path baseDir, bool searchPath = true);

  std::filesystem::path base, mysqlDir, mysqlData, nginxDir, nginxConf, nginxErrorLog, phpDir,
      phpIni, logsDir, vhostsDir;
  // Where the mail catcher keeps the messages it caught (its own directory: emptying the
  // catcher empties it).
  std::filesystem::path mailDir;
  // The prefix of the npm mail catcher installed outside the base directory (the platform's
  // fixed place when `searchPath`, else none).
  std::filesystem::path mailDevDir;

  // Full paths of the programs, empty when not found.
  std::filesystem::path mysqld() const;
  std::filesystem::path mysqlClient() const;
  std::filesystem::path mysqlDump() const;  // mariadb-dump, else mysqldump
  // MariaDB's install tool: beside a server under mysql/bin only there, else also on the
  // search path. Empty for Oracle MySQL, which has none.
  std::filesystem::path mysqlInstallDb() const;
  std::filesystem::path nginx() const;
  std::filesystem::path phpCgi() const;
  std::filesystem::path mailpit() const;
  std::filesystem::path mailDev() const;  // node_modules/.bin/maildev under mailDevDir

  bool searchPath;

 private:
  std::filesystem::path find(const std::filesystem::path& preferred, const char* name) const;
};

// Writes nginx/conf/nginx.conf, fastcgi_params and mime.types where missing, and creates the
// nginx logs, temp and vhosts directories. An nginx.conf that does not include the sites'
// configurations (the one an nginx download brings) is replaced, a copy kept as nginx.conf.orig,
// and a console line says so.
Status ensureNginxLayout(const StackPaths& paths);

// Whether the nginx configuration text `conf` includes the sites' configurations of `paths` (the
// line our own configuration has), so that it serves them.
bool includesSiteConfigs(const StackPaths& paths, std::string_view conf);

// The arguments of the install tool `tool` that initialise the data directory, root without a
// password: MariaDB's Unix install script's options, or (`windows`) those of the install
// program of MariaDB's Windows zip ("--datadir=<dir>" alone).
std::vector<std::string> mysqlInstallArgs(const StackPaths& paths,
                                          const std::filesystem::path& tool, bool windows);

// The arguments with which the server `mysqld` itself initialises the data directory, root
// without a password: Oracle MySQL's way, whose distribution has no install tool. On Windows its
// messages go to the console (`windows`); run as root on POSIX, it is told to stay root.
std::vector<std::string> mysqlInitializeArgs(const StackPaths& paths,
                                             const std::filesystem::path& mysqld, bool windows,
                                             bool asRoot);

// Writes php/php.ini (development defaults) when missing. Where PHP's extensions are files that
// php.ini must name (Windows), it loads those of kPhpExtensions whose file is in php/ext.
Status ensurePhpLayout(const StackPaths& paths);

// The extensions sites expect, in the order php.ini loads them.
inline constexpr std::string_view kPhpExtensions[] = {
    "mysqli", "pdo_mysql", "openssl", "mbstring", "curl", "fileinfo", "zip", "intl", "gd"};

// The text of php/php.ini: development defaults, errors logged under the logs folder, mail to the
// catcher, and `extensions` loaded from php/ext (none named when empty).
Result<std::string> phpIniText(const StackPaths& paths, const std::vector<std::string>& extensions);

// Initialises mysql/data when it holds no system tables yet, leaving root without a password:
// with the install tool of the server at hand, or, when it has none (Oracle MySQL), with the
// server itself. A failed run removes what it left behind. A data directory that holds files
// but no system tables may still hold someone's databases: it is never removed, but renamed
// "data.aside-<unix seconds>" beside it, and `note` is told so in one line.
Status ensureMySQLLayout(const StackPaths& paths, platform::Runner& runner,
                         const std::function<void(const std::string&)>& note = nullptr);

// The arguments the MySQL server of this base directory starts with, listening on `port`: no
// option files, and settings for one developer's machine (small caches, nothing kept for
// monitoring) that leave a site's own queries as fast.
std::vector<std::string> mysqlServerArgs(const StackPaths& paths, int port);

// All of the above; returns the first error but tries every step.
Status ensureStackLayout(const StackPaths& paths, platform::Runner& runner);

// The header with which the main nginx configuration's default server marks each answer: the
// name asked for is served by no site.
inline constexpr std::string_view kUnclaimedHeader = "X-Tavrik-No-Site";

// The main nginx configuration written for this base directory (workers run as `user` when it
// is not empty), including the vhosts `include` names (every vhost file when empty). Fails only
// when its compiled-in template is broken.
Result<std::string> nginxMainConfig(const StackPaths& paths, const std::string& user,
                                    const std::string& include = "");

// How many workers the nginx configuration `conf` asks for: its "worker_processes" number, 1
// when it names none (nginx's default), and nothing when the number is nginx's to choose
// ("auto") or the line cannot be read.
std::optional<int> nginxWorkerCount(std::string_view conf);

}  // namespace tavrik::process
