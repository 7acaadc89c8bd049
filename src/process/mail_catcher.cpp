#include "process/mail_catcher.hpp"

#include <iterator>
#include <string_view>

#include "platform/files.hpp"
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

// Node's settings for a mail catcher that idles nearly all of its life: a small young
// generation, and the interpreter alone, without the optimising compilers and their code. Its
// idle memory drops by about 40 MB; its few requests take no longer than a person notices.
constexpr const char* kNodeSettings[] = {"--max-semi-space-size=1", "--lite-mode"};

// Whether `script` is run by node (its first line names it), so that node can be started with
// settings that its own start line does not give.
bool runByNode(const fs::path& script) {
  auto text = files::readFile(script);
  if (!text) return false;
  std::string_view first(*text);
  first = first.substr(0, first.find('\n'));
  return first.starts_with("#!") && first.find("node") != std::string_view::npos;
}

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
        kMailpitTitle,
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
      "MailDev Local SMTP & Webmail",
      "node"};
  for (const char* name : kMailDevEnvironment) c.cmd.env.emplace_back(name, "");
  if (fs::path node = platform::lookPath("node"); !node.empty() && runByNode(maildev)) {
    c.cmd.args.insert(c.cmd.args.begin(), maildev.string());
    c.cmd.args.insert(c.cmd.args.begin(), std::begin(kNodeSettings), std::end(kNodeSettings));
    c.cmd.program = node;
  }
  return c;
}

}  // namespace tavrik::process
