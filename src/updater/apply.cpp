#include "updater/apply.hpp"

#include <system_error>
#include <vector>

#include "core/strings.hpp"
#include "platform/detached.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "updater/scripts.hpp"
#include "zipfile/reader.hpp"

namespace tavrik::updater {

namespace fs = std::filesystem;

namespace {

bool powerShell() { return platform::scriptKind() == platform::ScriptKind::kPowerShell; }

std::string scriptName(std::string_view stem) {
  return std::string(stem) + (powerShell() ? ".ps1" : ".sh");
}

platform::Command command(fs::path program, std::vector<std::string> args, fs::path workDir = {}) {
  return platform::Command{std::move(program), std::move(args), std::move(workDir), {}, {}};
}

void removeAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Steps shared by both entry points: a fresh stage with the package unpacked in it.
Result<fs::path> stagePackage(const fs::path& package, const fs::path& base) {
  fs::path stage = base / ".update-stage";
  removeAll(stage);
  if (auto st = files::makeDirs(stage); !st) return fail(st.error());
  if (auto st = extractZip(package, stage); !st) {
    removeAll(stage);
    return fail(wrap("could not unpack update: ", st.error()));
  }
  return stage;
}

}  // namespace

Status extractZip(const fs::path& package, const fs::path& dest) {
  auto reader = zipfile::Reader::Open(package);
  if (!reader) return fail(reader.error());
  const fs::path root = dest.lexically_normal();
  for (int64_t idx = 0; idx < reader->size(); ++idx) {
    zipfile::Entry entry;
    if (!reader->entry(idx, entry)) continue;
    auto unsafe = [&] { return fail("unsafe path in archive: " + entry.name); };
    std::string rel = strings::replaceAll(entry.name, "\\", "/");
    // Absolute names, drive letters and anything that climbs out are refused, and so is any name
    // that merely begins with two dots. A link would let a later entry, or the swap script, write
    // wherever it points.
    if (rel.front() == '/' || strings::hasPrefix(rel, "..") || (rel.size() > 1 && rel[1] == ':') ||
        entry.isSymlink())
      return unsafe();
    fs::path target = (root / fs::path(rel)).lexically_normal();
    if (!files::isStrictlyInside(target, root)) return unsafe();
    if (entry.isDir) {
      if (auto st = files::makeDirs(target); !st) return st;
      continue;
    }
    if (auto st = files::makeDirs(target.parent_path()); !st) return st;
    if (auto st = reader->copyTo(idx, target); !st) return st;
  }
  return {};
}

Status writeHelper(const fs::path& script, const fs::path& stage, const fs::path& base,
                   bool replaceLauncher, bool restartServer) {
  const fs::path cleanStage = stage.lexically_normal(), cleanBase = base.lexically_normal();
  if (powerShell()) {
    return files::writeFile(script, powerShellUpdateScript(cleanStage.string(), cleanBase.string(),
                                                           replaceLauncher, restartServer));
  }
  return files::writeFile(
      script, shUpdateScript(cleanStage, cleanBase, script, replaceLauncher, restartServer),
      fs::perms(0755));
}

Status startDetachedScript(const fs::path& base, const fs::path& script) {
  if (powerShell()) {
    auto out =
        platform::runCommand(command("powershell.exe", detachedPowerShellArgs(script.string())));
    if (!out) return fail(out.error());
    if (out->exitCode != 0)
      return fail("powershell exited with code " + std::to_string(out->exitCode));
    return {};
  }
  (void)files::makeDirs(base / "logs");
  const fs::path log = base / "logs" / (script.filename().string() + ".log");
  auto pid = platform::startDetached(command("/bin/sh", {script.string()}, base), {log, log});
  if (!pid) return fail(pid.error());
  return {};
}

Status runDetachedScript(const fs::path& base, const std::string& name, const std::string& text) {
  const fs::path script = base / name;
  auto st = files::writeFile(script, text, powerShell() ? fs::perms(0644) : fs::perms(0755));
  if (!st) return st;
  return startDetachedScript(base, script);
}

Status startRestartScript(const fs::path& base) {
  const fs::path clean = base.lexically_normal();
  if (powerShell())
    return runDetachedScript(base, "run-restart.ps1", powerShellRestartScript(clean.string()));
  return runDetachedScript(base, "run-restart.sh", shRestartScript(clean));
}

Status recordServerPid(const fs::path& base) {
  if (auto st = files::makeDirs(serverPidFile(base).parent_path()); !st) return st;
  return files::writeFile(serverPidFile(base), std::to_string(platform::currentProcessId()) + "\n");
}

Status Apply(const fs::path& package, const fs::path& base, bool replaceLauncher,
             bool restartServer) {
  auto stage = stagePackage(package, base);
  if (!stage) return fail(stage.error());
  const fs::path script = base / scriptName("run-update");
  if (auto st = writeHelper(script, *stage, base, replaceLauncher, restartServer); !st) {
    removeAll(*stage);
    return st;
  }
  if (auto st = startDetachedScript(base, script); !st) {
    std::error_code ec;
    fs::remove(script, ec);
    removeAll(*stage);
    return st;
  }
  return {};
}

Status ApplySync(const fs::path& package, const fs::path& base, bool replaceLauncher) {
  auto stage = stagePackage(package, base);
  if (!stage) return fail(stage.error());
  const fs::path script = base / scriptName("run-update-sync");
  if (auto st = writeHelper(script, *stage, base, replaceLauncher, false); !st) {
    removeAll(*stage);
    return st;
  }
  platform::Command cmd =
      powerShell() ? command("powershell.exe",
                             {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script.string()})
                   : command("/bin/sh", {script.string()}, base);
  auto out = platform::runCommand(cmd);
  std::error_code ec;
  fs::remove(script, ec);
  removeAll(*stage);
  if (!out) return fail(wrap("update swap failed: ", out.error()));
  if (out->exitCode != 0)
    return fail("update swap failed: exit status " + std::to_string(out->exitCode) +
                (out->err.empty() ? "" : ": " + strings::trim(out->err)));
  return {};
}

}  // namespace tavrik::updater
