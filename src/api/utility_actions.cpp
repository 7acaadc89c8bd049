// Site actions of the utilities family: Docker files, snapshots (taken, listed, downloaded,
// deleted and restored), staging clones, and opening a
// site's folder or a console in it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "api/progress.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "api/routes.hpp"
#include "app/desktop.hpp"
#include "app/docker.hpp"
#include "app/engine.hpp"
#include "app/snapshot.hpp"
#include "core/strings.hpp"

namespace tavrik::api {

namespace {

// The string `key` of the body; empty when the body cannot be read or the value is not a string.
std::string bodyField(const Call& call, const char* key) {
  auto body = domain::parseJson(call.req.body);
  if (!body || !body->is_object()) return "";
  auto it = body->find(key);
  return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The site named by "id" in the body; a body that cannot be read, or an "id" that is not a
// string, names no site.
std::string bodyID(const Call& call) { return bodyField(call, "id"); }

// The progress record named by the body's "progress_token", and the callback that fills it;
// neither when the body names none.
struct Progress {
  std::shared_ptr<ProgressState> state;
  app::ProgressFunc report;

  // Answers 400 with the error, which the record carries too, cut the same way.
  void refuse(Call& call, const Error& error) const {
    std::string message = shortError(error.message);
    if (state) state->fail(message);
    writeError(call.res, 400, message);
  }
  void finished() const {
    if (state) state->finish();
  }
};

Progress bodyProgress(Call& call) {
  Progress p;
  const std::string token = bodyField(call, "progress_token");
  if (token.empty()) return p;
  p.state = call.ctx.progress.Register(token);
  p.report = [state = p.state](const std::string& stage, const std::string& message, int percent) {
    state->update(stage, message, percent);
  };
  return p;
}

void answerOK(Call& call) {
  nlohmann::json ok;
  ok["ok"] = true;
  writeJSON(call.res, 200, ok);
}

void handleDockerize(Call& call) {
  if (auto st = app::GenerateDocker(call.ctx.engine, bodyID(call)); !st)
    return writeError(call.res, 400, st.error().message);
  nlohmann::json body;
  body["message"] = "Dockerfile generated";
  body["ok"] = true;
  writeJSON(call.res, 200, body);
}

void handleSnapshot(Call& call) {
  Progress progress = bodyProgress(call);
  auto path = app::CreateSnapshot(call.ctx.engine, bodyID(call), progress.report);
  if (!path) return progress.refuse(call, path.error());
  progress.finished();
  nlohmann::json body;
  body["path"] = *path;
  writeJSON(call.res, 200, body);
}

void handleListSnapshots(Call& call) {
  auto list = app::ListSnapshots(call.ctx.engine, call.query("id"));
  if (!list) return writeError(call.res, 404, list.error().message);
  domain::ordered_json body;
  body["snapshots"] = domain::ordered_json::array();
  for (const auto& s : *list) body["snapshots"].push_back(app::toJson(s));
  writeJSON(call.res, 200, body);
}

// Sends the archive in pieces straight from its file.
void handleDownloadSnapshot(Call& call) {
  const std::string name = call.query("name");
  auto file = app::SnapshotFile(call.ctx.engine, call.query("id"), name);
  if (!file) return writeError(call.res, 404, file.error().message);
  auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(*file, ec);
  if (!*in || ec) return writeError(call.res, 404, "snapshot " + name + " cannot be read");
  call.res.status = 200;
  // The name is one of ours: the site's name, "_snapshot_", digits and ".zip".
  call.res.set_header("Content-Disposition",
                      "attachment; filename=\"" + strings::replaceAll(name, "\"", "_") + "\"");
  call.res.set_content_provider(static_cast<size_t>(size), "application/zip",
                                [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                  std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
                                  in->seekg(static_cast<std::streamoff>(offset));
                                  in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                  const auto n = static_cast<size_t>(in->gcount());
                                  return n > 0 && sink.write(buf.data(), n);
                                });
}

void handleDeleteSnapshot(Call& call) {
  if (auto st = app::DeleteSnapshot(call.ctx.engine, bodyID(call), bodyField(call, "name")); !st)
    return writeError(call.res, 400, st.error().message);
  answerOK(call);
}

void handleRestoreSnapshot(Call& call) {
  Progress progress = bodyProgress(call);
  auto restored =
      app::RestoreSnapshot(call.ctx.engine, bodyID(call), bodyField(call, "name"), progress.report);
  if (!restored) return progress.refuse(call, restored.error());
  progress.finished();
  nlohmann::json body;
  body["restored"] = restored->Restored;
  body["safety"] = restored->Safety;
  writeJSON(call.res, 200, body);
}

void handleCloneStaging(Call& call) {
  auto site = app::CloneSiteToStaging(call.ctx.engine, bodyID(call));
  if (!site) return writeError(call.res, 400, site.error().message);
  domain::ordered_json body;
  body["site"] = domain::toJson(*site);
  writeJSON(call.res, 200, body);
}

void handleOpenFolder(Call& call) {
  if (auto st = app::OpenSiteFolder(call.ctx.engine, call.query("id")); !st)
    return writeError(call.res, 400, st.error().message);
  answerOK(call);
}

void handleOpenTerminal(Call& call) {
  if (auto st = app::OpenSiteTerminal(call.ctx.engine, call.query("id")); !st)
    return writeError(call.res, 400, st.error().message);
  answerOK(call);
}

}  // namespace

void addUtilityActions(SiteActions& actions) {
  actions.add("dockerize", {"POST"}, handleDockerize);
  actions.add("snapshot", {"POST"}, handleSnapshot);
  actions.add("snapshots", {"GET"}, handleListSnapshots);
  actions.add("snapshot-download", {"GET"}, handleDownloadSnapshot);
  actions.add("snapshot-delete", {"POST"}, handleDeleteSnapshot);
  actions.add("snapshot-restore", {"POST"}, handleRestoreSnapshot);
  actions.add("clone-staging", {"POST"}, handleCloneStaging);
  // Any method, as the dashboard has always called them; the server's guard keeps other sites'
  // pages from reaching them.
  actions.add("open-folder", kAnyMethod, handleOpenFolder);
  actions.add("open-terminal", kAnyMethod, handleOpenTerminal);
}

}  // namespace tavrik::api
