#include "core/strings.hpp"
#include "platform/desktop.hpp"
#include "platform/detached.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"

namespace tavrik::platform {

namespace {

// The file manager or terminal lives on after the request, and after tavrikd, in a session of
// its own. An opener that gives up at once (no desktop to open it on) did not open anything.
constexpr std::chrono::milliseconds kOpenerGrace{1500};

Status start(const Command& cmd) { return startDetachedChecked(cmd, kOpenerGrace); }

}  // namespace

Status openFolder(const std::filesystem::path& dir) { return start(xdgOpenCommand(dir)); }

Status openSiteConsole(const SiteConsole& console) {
  std::filesystem::path terminal = lookPath("x-terminal-emulator");
  if (terminal.empty()) terminal = lookPath("xdg-terminal-exec");
  // Neither is there: starting the usual one gives the error that names it.
  if (terminal.empty()) terminal = "x-terminal-emulator";
  return start(posixConsoleCommand(terminal, console, platform::environmentValue("PATH")));
}

}  // namespace tavrik::platform
