/*
 * Installs an update package by staging it under the base folder and running a swap script.
 * stageUpdate unpacks into base/.update-stage-<random hex>, checks that the server program sits at
 * the top and creates the sibling ".previous" folder the swap moves replaced files into.
 * writeHelper renders the platform's script from normalised paths. Apply starts that script
 * detached and returns, while ApplySync runs it and waits. recordServerPid writes the pid and
 * program files that recordedServerPid and installedServer read back.
 */
#include "updater/apply.hpp"

#include <charconv>
#include <system_error>
#include <vector>

#include "core/random.hpp"
#include "core/strings.hpp"
#include "platform/detached.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "updater/scripts.hpp"
#include "zipfile/reader.hpp"

namespace tavrik::updater {

namespace fs = std::filesystem;

namespace {

// Asked on every call, so script names, modes and how scripts are run all follow the same platform
// answer.
bool powerShell() { return platform::scriptKind() == platform::ScriptKind::kPowerShell; }

// For example "run-update" becomes "run-update.ps1" under PowerShell and "run-update.sh"
// otherwise.
std::string scriptName(std::string_view stem) {
  return std::string(stem) + (powerShell() ? ".ps1" : ".sh");
}

// Fills program, arguments and working folder; the two trailing members, one of them the
// environment that startDetachedScript sets, stay empty.
platform::Command command(fs::path program, std::vector<std::string> args, fs::path workDir = {}) {
  return platform::Command{std::move(program), std::move(args), std::move(workDir), {}, {}};
}

// Errors are swallowed: used only for clean-up, where the error already being returned matters
// more.
void removeAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Where the replaced files wait while an update is swapped in: beside the stage.
fs::path keptFolder(const fs::path& stage) {
  // Appends to the last path element rather than adding one, so base/.update-stage-ab becomes
  // base/.update-stage-ab.previous beside the stage, not inside it.
  fs::path kept = stage;
  kept += ".previous";
  return kept;
}

void removeStage(const fs::path& stage) {
  removeAll(stage);
  removeAll(keptFolder(stage));
}

}  // namespace

// The destination is normalised once, and every entry target is resolved against that root.
Status extractZip(const fs::path& package, const fs::path& dest) {
  auto reader = zipfile::Reader::Open(package);
  if (!reader) return fail(reader.error());
  const fs::path root = dest.lexically_normal();
  for (int64_t idx = 0; idx < reader->size(); ++idx) {
    zipfile::Entry entry;
    // An entry that cannot be read is skipped rather than stopping the extraction.
    if (!reader->entry(idx, entry)) continue;
    auto unsafe = [&] { return fail("unsafe path in archive: " + entry.name); };
    // Absolute names, drive letters and anything that climbs out are refused, and so is any name
    // that merely begins with two dots. A link would let a later entry, or the swap script, write
    // wherever it points.
    auto placed = zipfile::entryTarget(root, entry.name);
    if (!placed || entry.isSymlink()) return unsafe();
    const fs::path& target = *placed;
    if (entry.isDir) {
      if (auto st = files::makeDirs(target); !st) return st;
      continue;
    }
    if (auto st = files::makeDirs(target.parent_path()); !st) return st;
    if (auto st = reader->copyTo(idx, target); !st) return st;
  }
  return {};
}

Result<fs::path> stageUpdate(const fs::path& package, const fs::path& base) {
  // Random hex keeps each stage's folder distinct; if randomness fails, nothing has been created
  // yet.
  auto suffix = random::hex(6);
  if (!suffix) return fail(suffix.error());
  const fs::path stage = base / (".update-stage-" + *suffix);
  // Every failure after the stage folder may exist goes through here, removing the stage and its
  // kept folder before returning.
  auto refuse = [&](Error why) -> Result<fs::path> {
    removeStage(stage);
    return fail(std::move(why));
  };
  if (auto st = files::makeDirs(stage); !st) return refuse(st.error());
  if (auto st = extractZip(package, stage); !st)
    return refuse(wrap("could not unpack update: ", st.error()));
  const std::string server = platform::programFileName("tavrikd");
  std::error_code ec;
  // symlink_status makes a link named like the server fail the check, and any filesystem error
  // counts as absent.
  if (!fs::is_regular_file(fs::symlink_status(stage / server, ec)))
    return refuse(Error{"invalid update package: no " + server + " at its top level", nullptr});
  // The swap moves what it replaces here until it ends.
  if (auto st = files::makeDirs(keptFolder(stage)); !st) return refuse(st.error());
  return stage;
}

Status writeHelper(const fs::path& script, const fs::path& stage, const fs::path& base,
                   int serverPid, bool replaceLauncher, bool restartServer) {
  // The scripts receive paths without "." or ".." parts, and the kept folder is derived from the
  // cleaned stage so it matches what stageUpdate created.
  const fs::path cleanStage = stage.lexically_normal(), cleanBase = base.lexically_normal();
  UpdateScriptPaths paths{cleanBase, cleanStage, keptFolder(cleanStage), script,
                          platform::currentProgramPath()};
  if (powerShell()) {
    return files::writeFile(
        script, powerShellUpdateScript(paths, serverPid, replaceLauncher, restartServer));
  }
  return files::writeFile(script, shUpdateScript(paths, replaceLauncher, restartServer),
                          fs::perms(0755));
}

Status startDetachedScript(const fs::path& base, const fs::path& script) {
  if (powerShell()) {
    // The starter hands its environment on to the script, and the script to the server; the
    // secret settings go that way too, never on a command line.
    platform::Command starter =
        command("powershell.exe", detachedPowerShellArgs(platform::pathToUtf8(script)));
    // The starter's environment carries the secret settings onward to the script.
    starter.env = platform::secretSettings();
    auto out = platform::runCommand(starter);
    if (!out) return fail(out.error());
    // A starter that ran but exited non-zero is reported with its exit code.
    if (out->exitCode != 0)
      return fail("powershell exited with code " + std::to_string(out->exitCode));
    return {};
  }
  (void)files::makeDirs(base / "logs");
  // For example script run-update.sh logs to base/logs/run-update.sh.log; the logs folder is made
  // just before, with its failure ignored.
  const fs::path log = base / "logs" / (script.filename().native() + fs::path(".log").native());
  auto pid =
      platform::startDetached(command("/bin/sh", {platform::pathToUtf8(script)}, base), {log, log});
  if (!pid) return fail(pid.error());
  return {};
}

Status runDetachedScript(const fs::path& base, const std::string& name, const std::string& text) {
  const fs::path script = base / name;
  // A PowerShell script does not need the execute bit; a shell script gets 0755.
  auto st = files::writeFile(script, text, powerShell() ? fs::perms(0644) : fs::perms(0755));
  if (!st) return st;
  return startDetachedScript(base, script);
}

Status startRestartScript(const fs::path& base, const fs::path& server) {
  // The PowerShell script also receives this process's pid to stop; the shell script does not.
  const fs::path clean = base.lexically_normal();
  if (powerShell())
    return runDetachedScript(
        base, "run-restart.ps1",
        powerShellRestartScript(platform::pathToUtf8(clean), platform::pathToUtf8(server),
                                platform::currentProcessId()));
  return runDetachedScript(base, "run-restart.sh", shRestartScript(clean, server));
}

Status recordServerPid(const fs::path& base) {
  // The program file is written only when this program's path is known; the pid file is written
  // last, always.
  if (auto st = files::makeDirs(serverPidFile(base).parent_path()); !st) return st;
  const fs::path program = platform::currentProgramPath();
  if (!program.empty()) {
    if (auto st = files::writeFile(serverProgramFile(base), platform::pathToUtf8(program) + "\n");
        !st)
      return st;
  }
  return files::writeFile(serverPidFile(base), std::to_string(platform::currentProcessId()) + "\n");
}

// "4242\n" trims to "4242" and gives 4242. "42x" leaves characters unparsed, "-5" is not positive,
// and a value too large for int fails to parse; each of these, and a missing file, gives 0.
int recordedServerPid(const fs::path& base) {
  auto text = files::readFile(serverPidFile(base));
  if (!text) return 0;
  const std::string digits = strings::trim(*text);
  int pid = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return 0;
  return pid;
}

fs::path serverProgramFile(const fs::path& base) { return base / "data" / "tavrikd.program"; }

// Candidates are checked in order: base first, then the recorded path with whitespace trimmed,
// then `besides`. The first regular file wins; all tried paths appear in the error.
Result<fs::path> installedServer(const fs::path& base, const fs::path& besides) {
  const std::string name = platform::programFileName("tavrikd");
  std::vector<fs::path> candidates = {base / name};
  if (auto recorded = files::readFile(serverProgramFile(base)))
    candidates.push_back(platform::utf8ToPath(strings::trim(*recorded)));
  if (!besides.empty()) candidates.push_back(besides / name);
  std::string looked;
  for (const fs::path& p : candidates) {
    std::error_code ec;
    if (!p.empty() && fs::is_regular_file(p, ec)) return p;
    looked += (looked.empty() ? "" : ", ") + platform::pathToUtf8(p);
  }
  return fail("no server program found (looked for " + looked + ")");
}

Status Apply(const fs::path& package, const fs::path& base, bool replaceLauncher,
             bool restartServer) {
  auto stage = stageUpdate(package, base);
  if (!stage) return fail(stage.error());
  // The fixed name is why only one update per base can run at a time.
  const fs::path script = base / scriptName("run-update");
  // This server passes its own pid: the script waits for it to end.
  if (auto st = writeHelper(script, *stage, base, platform::currentProcessId(), replaceLauncher,
                            restartServer);
      !st) {
    removeStage(*stage);
    return st;
  }
  // The script is deleted only when starting it fails; after a successful start the detached
  // script owns the stage.
  if (auto st = startDetachedScript(base, script); !st) {
    std::error_code ec;
    fs::remove(script, ec);
    removeStage(*stage);
    return st;
  }
  return {};
}

// The pid comes from the pid file (0 when absent), since the caller is not the server; restarting
// is always off.
Status ApplySync(const fs::path& package, const fs::path& base, bool replaceLauncher) {
  auto stage = stageUpdate(package, base);
  if (!stage) return fail(stage.error());
  const fs::path script = base / scriptName("run-update-sync");
  if (auto st = writeHelper(script, *stage, base, recordedServerPid(base), replaceLauncher, false);
      !st) {
    removeStage(*stage);
    return st;
  }
  platform::Command cmd =
      powerShell() ? command("powershell.exe", {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                                platform::pathToUtf8(script)})
                   : command("/bin/sh", {platform::pathToUtf8(script)}, base);
  // Blocks until the swap script ends; the script is then removed whether it succeeded or not.
  auto out = platform::runCommand(cmd);
  std::error_code ec;
  fs::remove(script, ec);
  // A swap that failed and could not put everything back leaves the replaced files in the kept
  // folder and names it: they may be the only copy left.
  if (out && out->exitCode != 0)
    removeAll(*stage);
  else
    removeStage(*stage);
  // A script that could not be started is wrapped as a swap failure; a non-zero exit adds its
  // trimmed standard error, when there is any.
  if (!out) return fail(wrap("update swap failed: ", out.error()));
  if (out->exitCode != 0)
    return fail("update swap failed: exit status " + std::to_string(out->exitCode) +
                (out->err.empty() ? "" : ": " + strings::trim(out->err)));
  return {};
}

}  // namespace tavrik::updater
