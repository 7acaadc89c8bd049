#pragma once
// The stack's mail catcher: which program catches the mail, and how it is started.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "process/layout.hpp"

namespace tavrik::process {

// The services list's name for the catcher while none has been started.
inline constexpr char kMailpitTitle[] = "Mailpit Local SMTP & Webmail";

// How the mail catcher of a base directory is started, the line that announces it and the name
// the services list shows for it: each names the program that really runs.
struct MailCatcher {
  platform::Command cmd;
  std::filesystem::path log;
  std::string line;
  std::string title;
  // The program name under which a catcher of this base directory left behind by an earlier
  // server (one that did not stop its services) runs, with `paths.mailDir` on its command line;
  // empty when there is no such mark.
  std::string leftoverImage;
};
// Mailpit under the base directory (or on the search path) as the Windows stack runs it, else the
// maildev installation, bound to loopback only and keeping its messages in `paths.mailDir`.
// Nothing when neither is installed.
std::optional<MailCatcher> mailCatcher(const StackPaths& paths);

}  // namespace tavrik::process
