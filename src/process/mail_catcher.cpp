#include "process/mail_catcher.hpp"

#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::process {

namespace {

// Settings that maildev also takes from its environment and that could send the caught mail on
// to a real server, ask for credentials our sendmail client does not give, or move the web view
// off the address the dashboard links to. Each is set empty, which maildev reads as unset.
constexpr const char* kMailDevEnvironment[] = {
    "MAILDEV_OUTGOING_HOST",
    "MAILDEV_OUTGOING_PORT",
    "MAILDEV_OUTGOING_USER",
    "MAILDEV_OUTGOING_PASS",
    "MAILDEV_OUTGOING_SECURE",
    "MAILDEV_AUTO_RELAY",
    "MAILDEV_AUTO_RELAY_RULES",
    "MAILDEV_INCOMING_USER",
    "MAILDEV_INCOMING_PASS",
    "MAILDEV_INCOMING_SECURE",
    "MAILDEV_INCOMING_CERT",
    "MAILDEV_INCOMING_KEY",
    "MAILDEV_HTTPS",
    "MAILDEV_HTTPS_KEY",
    "MAILDEV_HTTPS_CERT",
    "MAILDEV_WEB_USER",
    "MAILDEV_WEB_PASS",
    "MAILDEV_BASE_PATHNAME",
    "MAILDEV_DISABLE_WEB",
    "MAILDEV_HIDE_EXTENSIONS",
};

}  // namespace

std::optional<MailCatcher> mailCatcher(const StackPaths& paths) {
  if (fs::path mailpit = paths.mailpit(); !mailpit.empty()) {
    return MailCatcher{
        {mailpit,
         {"--smtp-auth-allow-insecure", "--listen", "127.0.0.1:8025", "--smtp", "127.0.0.1:1025"},
         paths.base,
         {},
         {}},
        paths.logsDir / "mailpit.log",
        "✅ [AUTO-START] Mailpit Email Inspector active on http://127.0.0.1:8025 (SMTP :1025)",
        ""};
  }
  fs::path maildev = paths.mailDev();
  if (maildev.empty()) return std::nullopt;
  MailCatcher c{
      {maildev,
       {"--smtp", "1025", "--ip", "127.0.0.1", "--web", "8025", "--web-ip", "127.0.0.1",
        "--mail-directory", platform::pathToUtf8(paths.mailDir)},
       paths.base,
       {},
       {}},
      paths.logsDir / "maildev.log",
      "✅ [AUTO-START] MailDev Email Inspector active on http://127.0.0.1:8025 (SMTP :1025)",
      "node"};
  for (const char* name : kMailDevEnvironment) c.cmd.env.emplace_back(name, "");
  return c;
}

}  // namespace tavrik::process
