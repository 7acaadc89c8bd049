#include "process/layout.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/files.hpp"
#include "platform/mail.hpp"
#include "platform/paths.hpp"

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

constexpr const char* kFastcgiParams = R"(fastcgi_param  QUERY_STRING       $query_string;
fastcgi_param  REQUEST_METHOD     $request_method;
fastcgi_param  CONTENT_TYPE       $content_type;
fastcgi_param  CONTENT_LENGTH     $content_length;

fastcgi_param  SCRIPT_NAME        $fastcgi_script_name;
fastcgi_param  REQUEST_URI        $request_uri;
fastcgi_param  DOCUMENT_URI       $document_uri;
fastcgi_param  DOCUMENT_ROOT      $document_root;
fastcgi_param  SERVER_PROTOCOL    $server_protocol;
fastcgi_param  REQUEST_SCHEME     $scheme;
fastcgi_param  HTTPS              $https if_not_empty;

fastcgi_param  GATEWAY_INTERFACE  CGI/1.1;
fastcgi_param  SERVER_SOFTWARE    nginx/$nginx_version;

fastcgi_param  REMOTE_ADDR        $remote_addr;
fastcgi_param  REMOTE_PORT        $remote_port;
fastcgi_param  SERVER_ADDR        $server_addr;
fastcgi_param  SERVER_PORT        $server_port;
fastcgi_param  SERVER_NAME        $server_name;

# PHP only, required if PHP was built with --enable-force-cgi-redirect
fastcgi_param  REDIRECT_STATUS    200;
)";

constexpr const char* kMimeTypes = R"(types {
    text/html                                        html htm shtml;
    text/css                                         css;
    text/xml                                         xml;
    image/gif                                        gif;
    image/jpeg                                       jpeg jpg;
    application/javascript                           js mjs;
    application/atom+xml                             atom;
    application/rss+xml                              rss;
    text/plain                                       txt;
    text/csv                                         csv;
    text/markdown                                    md;
    image/png                                        png;
    image/svg+xml                                    svg svgz;
    image/tiff                                       tif tiff;
    image/webp                                       webp;
    image/avif                                       avif;
    image/x-icon                                     ico;
    image/bmp                                        bmp;
    font/woff                                        woff;
    font/woff2                                       woff2;
    font/ttf                                         ttf;
    font/otf                                         otf;
    application/vnd.ms-fontobject                    eot;
    application/json                                 json map;
    application/manifest+json                        webmanifest;
    application/ld+json                              jsonld;
    application/wasm                                 wasm;
    application/pdf                                  pdf;
    application/rtf                                  rtf;
    application/xhtml+xml                            xhtml;
    application/zip                                  zip;
    application/gzip                                 gz;
    application/x-tar                                tar;
    application/x-7z-compressed                      7z;
    application/x-rar-compressed                     rar;
    application/msword                               doc;
    application/vnd.ms-excel                         xls;
    application/vnd.ms-powerpoint                    ppt;
    application/vnd.openxmlformats-officedocument.wordprocessingml.document    docx;
    application/vnd.openxmlformats-officedocument.spreadsheetml.sheet          xlsx;
    application/vnd.openxmlformats-officedocument.presentationml.presentation  pptx;
    application/octet-stream                         bin exe dll iso img dmg msi;
    audio/mpeg                                       mp3;
    audio/ogg                                        ogg;
    audio/wav                                        wav;
    video/mp4                                        mp4;
    video/webm                                       webm;
    video/mpeg                                       mpeg mpg;
    video/quicktime                                  mov;
}
)";

constexpr const char* kPhpIni = R"([PHP]
; Development defaults: every error shown and logged, generous limits for local sites.
engine = On
short_open_tag = Off
precision = 14
output_buffering = 4096
implicit_flush = Off
serialize_precision = -1
zend.enable_gc = On
expose_php = On
max_execution_time = 300
max_input_time = 300
max_input_vars = 5000
memory_limit = 512M
error_reporting = E_ALL
display_errors = On
display_startup_errors = On
log_errors = On
html_errors = On
error_log = "{logs}"
variables_order = "GPCS"
request_order = "GP"
register_argc_argv = Off
auto_globals_jit = On
post_max_size = 128M
default_mimetype = "text/html"
default_charset = "UTF-8"
enable_dl = Off
cgi.fix_pathinfo = 1
file_uploads = On
upload_max_filesize = 128M
max_file_uploads = 20
allow_url_fopen = On
allow_url_include = Off
default_socket_timeout = 60

[Date]
date.timezone = UTC

[Session]
session.save_handler = files
session.use_strict_mode = 0
session.use_cookies = 1
session.use_only_cookies = 1
session.name = PHPSESSID
session.cookie_httponly = 1
session.gc_maxlifetime = 1440

[mail function]
SMTP = 127.0.0.1
smtp_port = 1025
{sendmail}
[opcache]
opcache.enable = 1
opcache.enable_cli = 0
opcache.memory_consumption = 128
opcache.validate_timestamps = 1
opcache.revalidate_freq = 0
)";

Status writeIfMissing(const fs::path& path, std::string_view content) {
  if (files::exists(path)) return {};
  if (auto made = files::makeDirs(path.parent_path()); !made) return made;
  return files::writeFile(path, content);
}

}  // namespace

std::string nginxMainConfig(const StackPaths& p, const std::string& user) {
  fs::path logs = p.nginxDir / "logs";
  fs::path temp = p.nginxDir / "temp";
  std::string out;
  if (!user.empty()) out += fmt::format("user {};\n", user);
  out += fmt::format(
      "worker_processes 1;\n"
      "error_log {err};\n"
      "pid {logs}/nginx.pid;\n"
      "\n"
      "events {{\n"
      "    worker_connections 1024;\n"
      "}}\n"
      "\n"
      "http {{\n"
      "    include mime.types;\n"
      "    default_type application/octet-stream;\n"
      "    access_log {logs}/access.log;\n"
      "    sendfile on;\n"
      "    keepalive_timeout 65;\n"
      "    client_max_body_size 128m;\n"
      "    server_names_hash_bucket_size 128;\n"
      "    client_body_temp_path {temp}/client_body;\n"
      "    proxy_temp_path {temp}/proxy;\n"
      "    fastcgi_temp_path {temp}/fastcgi;\n"
      "    uwsgi_temp_path {temp}/uwsgi;\n"
      "    scgi_temp_path {temp}/scgi;\n"
      "\n"
      "    include {vhosts}/*.conf;\n"
      "\n"
      "    # Answers requests for names no site claims.\n"
      "    server {{\n"
      "        listen 80;\n"
      "        server_name localhost;\n"
      "        location / {{\n"
      "            return 404;\n"
      "        }}\n"
      "    }}\n"
      "}}\n",
      fmt::arg("err", p.nginxErrorLog.string()), fmt::arg("logs", logs.string()),
      fmt::arg("temp", temp.string()), fmt::arg("vhosts", p.vhostsDir.string()));
  return out;
}

Status ensureNginxLayout(const StackPaths& p) {
  for (const fs::path& dir : {p.nginxDir / "logs", p.nginxDir / "temp", p.vhostsDir, p.logsDir})
    if (auto made = files::makeDirs(dir); !made) return made;
  fs::path conf = p.nginxConf.parent_path();
  if (auto s = writeIfMissing(conf / "fastcgi_params", kFastcgiParams); !s) return s;
  if (auto s = writeIfMissing(conf / "mime.types", kMimeTypes); !s) return s;
  return writeIfMissing(p.nginxConf, nginxMainConfig(p, platform::isElevated() ? "root" : ""));
}

Status ensurePhpLayout(const StackPaths& p) {
  std::string ini = kPhpIni;
  size_t at = ini.find("{logs}");
  ini.replace(at, 6, (p.logsDir / "php_errors.log").string());
  // Where PHP hands mail to a program rather than speaking SMTP itself, that program delivers
  // to the mail catcher; without it PHP would use the machine's own sendmail.
  std::string sendmail;
  if (auto path = platform::phpSendmailPath(1025)) sendmail = "sendmail_path = \"" + *path + "\"\n";
  at = ini.find("{sendmail}");
  ini.replace(at, 10, sendmail);
  return writeIfMissing(p.phpIni, ini);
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
  if (platform::isElevated()) cmd.args.push_back("--user=root");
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

Status ensureStackLayout(const StackPaths& p, platform::Runner& runner) {
  Status first;
  for (Status s : {ensureNginxLayout(p), ensurePhpLayout(p), ensureMySQLLayout(p, runner)})
    if (!s && first) first = s;
  return first;
}

}  // namespace tavrik::process
