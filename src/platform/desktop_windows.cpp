#include "platform/desktop.hpp"
#include "platform/detached.hpp"

namespace tavrik::platform {

namespace {

// Explorer and the console live on after the request, and after tavrikd. Explorer's window is
// the point, so it is shown; cmd.exe only opens the console's own window.
Status start(const Command& cmd, bool hidden) {
  StartOptions opts;
  opts.hidden = hidden;
  auto pid = startDetached(cmd, opts);
  if (!pid) return fail(pid.error());
  return {};
}

}  // namespace

Status openFolder(const std::filesystem::path& dir) { return start(explorerCommand(dir), false); }

Status openSiteConsole(const SiteConsole& console) {
  return start(windowsConsoleCommand(console), true);
}

}  // namespace tavrik::platform
