#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/mail.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::platform {

fs::path mailDevPrefix() { return "/opt/tavrik/maildev"; }

namespace {

std::string msmtpSendmailCommand(std::string_view client, int smtpPort) {
  // --host makes msmtp ignore every configuration file; without --from a message that names no
  // sender would be refused, and mail() would fail.
  return fmt::format("{} --host=127.0.0.1 --port={} --from=php@localhost -t -i", client, smtpPort);
}

}  // namespace

std::optional<std::string> phpSendmailPath(int smtpPort) {
  // PHP runs the value through the shell: a path that would need quoting there is left to the
  // shell's own search, as is a client installed after the stack was laid out.
  std::string client = lookPath("msmtp").string();
  bool plain = !client.empty() && std::all_of(client.begin(), client.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
           c == '-';
  });
  return msmtpSendmailCommand(plain ? client : "msmtp", smtpPort);
}

}  // namespace tavrik::platform
