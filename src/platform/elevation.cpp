// The platform-neutral half of elevation: the Windows command as a text.

#include "platform/elevation.hpp"

#include "text/escape.hpp"

namespace tavrik::platform {

Command windowsElevatedCopyCommand(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  const std::u8string f = from.u8string(), t = to.u8string();
  const std::string copy = "/c copy /y \"" + std::string(f.begin(), f.end()) + "\" \"" +
                           std::string(t.begin(), t.end()) + "\"";
  Command cmd;
  cmd.program = "powershell.exe";
  // Waited for, and its exit code passed on: a declined prompt makes Start-Process fail.
  cmd.args = {"-ExecutionPolicy", "Bypass", "-Command",
              "$p = Start-Process cmd.exe -ArgumentList " + text::powershellSingleQuoted(copy) +
                  " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode"};
  return cmd;
}

}  // namespace tavrik::platform
