#include "updater/scripts.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace tavrik::updater {

namespace fs = std::filesystem;

namespace {

// A Windows path without trailing separators, joined with backslashes.
std::string winClean(std::string_view p) {
  std::string s(p);
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/') && s[s.size() - 2] != ':')
    s.pop_back();
  return s;
}

std::string winJoin(std::string_view dir, std::string_view name) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\') d += '\\';
  return d + std::string(name);
}

std::string sh(const fs::path& p) { return shQuote(p.lexically_normal().string()); }

}  // namespace

std::string psQuote(std::string_view s) {
  return "'" + strings::replaceAll(std::string(s), "'", "''") + "'";
}

std::string shQuote(std::string_view s) {
  return "'" + strings::replaceAll(std::string(s), "'", "'\\''") + "'";
}

std::string powerShellUpdateScript(std::string_view stageDir, std::string_view baseDir,
                                   bool replaceLauncher, bool restartServer) {
  const std::string base = winClean(baseDir), stage = winClean(stageDir);
  auto B = [&](std::string_view name) { return psQuote(winJoin(base, name)); };
  auto S = [&](std::string_view name) { return psQuote(winJoin(stage, name)); };
  std::vector<std::string> lines = {
      "$ErrorActionPreference = 'SilentlyContinue'",
      "Start-Sleep -Seconds 1",
      "Stop-Process -Name tavrikd -Force -ErrorAction SilentlyContinue",
      "Start-Sleep -Milliseconds 600",
      "$Backup = " + B("backups"),
      "if (-not (Test-Path -LiteralPath $Backup)) { New-Item -ItemType Directory -Path $Backup "
      "-Force | Out-Null }",
      fmt::format("if (Test-Path -LiteralPath {0}) {{ Copy-Item -LiteralPath {0} -Destination {1} "
                  "-Force }}",
                  B("tavrikd.exe"), B("backups\\tavrikd.bak.exe")),
      fmt::format("if (Test-Path -LiteralPath {0}) {{ Copy-Item -LiteralPath {0} -Destination {1} "
                  "-Force }}",
                  B("launcher.exe"), B("backups\\launcher.bak.exe")),
      fmt::format("Copy-Item -LiteralPath {} -Destination {} -Force", S("tavrikd.exe"),
                  B("tavrikd.exe")),
      replaceLauncher ? fmt::format("Copy-Item -LiteralPath {} -Destination {} -Force",
                                    S("launcher.exe"), B("launcher.exe"))
                      : "",
      fmt::format("if (Test-Path -LiteralPath {}) {{", S("ui")),
      fmt::format("    Remove-Item -LiteralPath {} -Recurse -Force -ErrorAction SilentlyContinue",
                  B("ui")),
      fmt::format("    Copy-Item -LiteralPath {} -Destination {} -Recurse -Force", S("ui"),
                  B("ui")),
      "}",
      fmt::format("Remove-Item -LiteralPath {} -Recurse -Force -ErrorAction SilentlyContinue",
                  psQuote(stage)),
      fmt::format("Remove-Item -LiteralPath {} -Force -ErrorAction SilentlyContinue",
                  B("run-update.ps1")),
      restartServer ? fmt::format("Start-Process -FilePath {} -WorkingDirectory {} -WindowStyle "
                                  "Hidden",
                                  B("tavrikd.exe"), psQuote(base))
                    : "",
  };
  return strings::join(lines, "\n") + "\n";
}

std::string powerShellRestartScript(std::string_view baseDir) {
  const std::string base = winClean(baseDir);
  return "Stop-Process -Name tavrikd -Force -ErrorAction SilentlyContinue\n"
         "Start-Sleep -Milliseconds 800\n"
         "Start-Process -FilePath " +
         psQuote(winJoin(base, "tavrikd.exe")) + " -WorkingDirectory " + psQuote(base) +
         " -WindowStyle Hidden\n"
         "Remove-Item -LiteralPath " +
         psQuote(winJoin(base, "run-restart.ps1")) + " -Force -ErrorAction SilentlyContinue\n";
}

std::vector<std::string> detachedPowerShellArgs(std::string_view script) {
  // Windows file names cannot hold a double quote, so double quotes keep the path one value for
  // the second PowerShell; the whole list is one verbatim literal for the first.
  std::string list = "-NoProfile -ExecutionPolicy Bypass -File \"" + std::string(script) + "\"";
  return {"-NoProfile", "-Command",
          "Start-Process powershell.exe -ArgumentList " + psQuote(list) + " -WindowStyle Hidden"};
}

std::string launcherInnerCommand(std::string_view server, std::string_view base,
                                 std::string_view outLog, std::string_view errLog) {
  return "Stop-Process -Name tavrikd, nginx -Force -ErrorAction SilentlyContinue; "
         "Start-Sleep -Milliseconds 500; Start-Process -FilePath " +
         psQuote(server) + " -WorkingDirectory " + psQuote(base) + " -RedirectStandardOutput " +
         psQuote(outLog) + " -RedirectStandardError " + psQuote(errLog) + " -WindowStyle Hidden";
}

std::string launcherOuterCommand(std::string_view inner) {
  return "Start-Process powershell.exe -ArgumentList '-NoProfile -Command \"" +
         strings::replaceAll(std::string(inner), "'", "''") + "\"' -Verb RunAs -WindowStyle Hidden";
}

fs::path serverPidFile(const fs::path& base) { return base / "data" / "tavrikd.pid"; }

std::string shStopServer(const fs::path& base) {
  return fmt::format(
      R"sh(pid=$(cat {0} 2>/dev/null)
case "$pid" in ''|*[!0-9]*) pid= ;; esac
is_server() {{ [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = tavrikd ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null; }}
if is_server; then
  kill -INT "$pid" 2>/dev/null
  n=0
  while is_server && [ "$n" -lt 150 ]; do sleep 0.2; n=$((n + 1)); done
  if is_server; then kill -KILL "$pid" 2>/dev/null; fi
fi
)sh",
      sh(serverPidFile(base)));
}

std::string shStartServer(const fs::path& base) {
  return fmt::format(
      R"sh(mkdir -p {1}
cd {0} && TAVRIK_BASE_DIR={0} setsid {2} </dev/null >>{3} 2>>{4} &
)sh",
      sh(base), sh(base / "logs"), sh(base / "tavrikd"), sh(base / "logs" / "tavrikd.out.log"),
      sh(base / "logs" / "tavrikd.err.log"));
}

std::string shUpdateScript(const fs::path& stage, const fs::path& base, const fs::path& script,
                           bool replaceLauncher, bool restartServer) {
  auto install = [&](std::string_view name) {
    fs::path next = base / (std::string(name) + ".new");
    return fmt::format("if [ -f {0} ]; then cp {0} {1} && chmod 0755 {1} && mv -f {1} {2}; fi\n",
                       sh(stage / name), sh(next), sh(base / name));
  };
  auto backup = [&](std::string_view name) {
    return fmt::format("if [ -f {0} ]; then cp -p {0} {1}; fi\n", sh(base / name),
                       sh(base / "backups" / (std::string(name) + ".bak")));
  };
  std::string s =
      "#!/bin/sh\n# Installs a staged Tavrik Server update; every step goes on after a failure.\n";
  s += "sleep 1\n";
  s += shStopServer(base);
  s += "mkdir -p " + sh(base / "backups") + "\n";
  s += backup("tavrikd") + backup("launcher");
  s += install("tavrikd");
  if (replaceLauncher) s += install("launcher");
  s += fmt::format("if [ -d {0} ]; then\n  rm -rf {1}\n  cp -R {0} {1}\nfi\n", sh(stage / "ui"),
                   sh(base / "ui"));
  s += "rm -rf " + sh(stage) + "\n";
  s += "rm -f " + sh(script) + "\n";
  if (restartServer) s += shStartServer(base);
  return s;
}

std::string shRestartScript(const fs::path& base) {
  return "#!/bin/sh\n# Restarts Tavrik Server.\n" + shStopServer(base) + shStartServer(base) +
         "rm -f " + sh(base / "run-restart.sh") + "\n";
}

}  // namespace tavrik::updater
