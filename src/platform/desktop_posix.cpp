#include <thread>

#include "core/strings.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"

namespace tavrik::platform {

namespace {

// Starts the program and lets it run on; a thread of its own reaps it when it ends, so that a
// terminal the developer keeps open for hours never leaves a zombie behind or holds a caller.
Status startDetached(const Command& cmd) {
  auto pid = startProcess(cmd);
  if (!pid) return fail(pid.error());
  std::thread([p = *pid] { (void)waitProcess(p); }).detach();
  return {};
}

}  // namespace

Status openFolder(const std::filesystem::path& dir) { return startDetached(xdgOpenCommand(dir)); }

Status openSiteConsole(const SiteConsole& console) {
  std::filesystem::path terminal = lookPath("x-terminal-emulator");
  if (terminal.empty()) terminal = lookPath("xdg-terminal-exec");
  // Neither is there: starting the usual one gives the error that names it.
  if (terminal.empty()) terminal = "x-terminal-emulator";
  return startDetached(posixConsoleCommand(terminal, console, strings::getEnv("PATH")));
}

}  // namespace tavrik::platform
