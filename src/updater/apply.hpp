#pragma once
// Installing a downloaded update package: unpack it into a stage of its own inside the base
// directory (<base>/.update-stage-<random>), check it, write the swap script beside it and run
// that script outside the server. `Apply` (tavrikd) starts the script detached and returns;
// `ApplySync` (launcher) runs it and waits. The script names are fixed, so callers run one update
// per base directory at a time.
//
// Package layout: the server executable at the top ("tavrikd", "tavrikd.exe" on Windows),
// optionally "launcher" and a "ui" folder with the dashboard files. Other entries are unpacked
// and not used.

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tavrik::updater {

// Unpacks the zip archive into `dest` in archive order. An entry whose path would not land
// strictly inside `dest` (".." elements, a name beginning with two dots, an absolute path) or
// that is a symbolic link stops the unpacking with "unsafe path in archive: <name as stored>";
// entries before it stay. Permissions and times of the archive are not applied. Other errors
// (opening the archive, creating a folder or file, copying) are returned unchanged.
Status extractZip(const std::filesystem::path& package, const std::filesystem::path& dest);

// Unpacks the package into a fresh stage of its own in `base` and checks that it holds the server
// program at its top level; returns the stage. Errors: "could not unpack update: <why>",
// "invalid update package: no tavrikd at its top level" (tavrikd.exe on Windows) and folder
// errors; on any of them nothing is left behind.
Result<std::filesystem::path> stageUpdate(const std::filesystem::path& package,
                                          const std::filesystem::path& base);

// Writes the swap script for this platform to `script` (PowerShell on Windows, mode 0644; /bin/sh
// elsewhere, mode 0755). The PowerShell script stops the server `serverPid` (none when 0); the
// shell script stops the one recorded in the pid file.
Status writeHelper(const std::filesystem::path& script, const std::filesystem::path& stage,
                   const std::filesystem::path& base, int serverPid, bool replaceLauncher,
                   bool restartServer);

// Starts the script at `script` so that it runs hidden and outlives the server: on Windows
// through a starter PowerShell (whose failure is returned), on POSIX with /bin/sh in a session of
// its own, its output appended to base/logs/<script name>.log.
Status startDetachedScript(const std::filesystem::path& base, const std::filesystem::path& script);

// Writes `text` to base/<name> (mode 0644 for PowerShell, 0755 for /bin/sh) and starts it as
// startDetachedScript does.
Status runDetachedScript(const std::filesystem::path& base, const std::string& name,
                         const std::string& text);

// Writes and starts the restart script ("run-restart.ps1" or "run-restart.sh"): it stops the
// running server (on Windows this process, by its pid; elsewhere the recorded one), starts `server`
// again for `base` and deletes itself. The script, and so the new server, gets our settings, the
// secret ones included, through its environment.
Status startRestartScript(const std::filesystem::path& base, const std::filesystem::path& server);

// Records this process as the server of `base`: its pid (data/tavrikd.pid), so that the swap and
// restart scripts and the launcher stop exactly this process and never another of the same
// name, and its program file (data/tavrikd.program), so that the launcher can start it again.
Status recordServerPid(const std::filesystem::path& base);
std::filesystem::path serverProgramFile(const std::filesystem::path& base);

// The pid the server of `base` recorded; 0 when there is none or it is not a positive number.
int recordedServerPid(const std::filesystem::path& base);

// The server program to start for `base`: base/tavrikd when it is there, else the program the last
// server recorded, else tavrikd in the folder `besides` (when not empty). Error: "no server
// program found (looked for <paths>)".
Result<std::filesystem::path> installedServer(const std::filesystem::path& base,
                                              const std::filesystem::path& besides = {});

// Stages the package (stageUpdate), writes "run-update.ps1"/"run-update.sh" and starts it
// detached; returns once it runs. Errors: those of stageUpdate and the script and start failures;
// before the script runs a failure removes the stage and leaves the installation untouched. When
// the script restarts the server it starts base/tavrikd, or this program when that is missing.
Status Apply(const std::filesystem::path& package, const std::filesystem::path& base,
             bool replaceLauncher, bool restartServer);

// Stages the package, writes "run-update-sync.ps1"/"run-update-sync.sh" (never restarting the
// server), runs it and waits; then removes the script and the stage whatever happened. Errors as
// for Apply, and "update swap failed: <why>" when the script cannot run or exits non-zero.
Status ApplySync(const std::filesystem::path& package, const std::filesystem::path& base,
                 bool replaceLauncher);

}  // namespace tavrik::updater
