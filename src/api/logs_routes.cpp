// Read-only log routes: GET /api/logs/{name} for a service's log and the site action "logs"
// (GET ?id=&log=access|error|php) for a site's. Both take "offset" (go on from there) and "limit"
// (bytes, at most 1 MiB); without an offset they answer the log's tail. The answer:
// {"log", "text", "start", "end", "size"}; "end" is the next call's offset.

#include <charconv>
#include <optional>

#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/engine.hpp"
#include "app/logs.hpp"

namespace tavrik::api {

namespace {

// A query number, or nothing when absent; false when present but not a whole number.
bool queryNumber(const Call& call, const char* name, std::optional<uint64_t>& out) {
  std::string text = call.query(name);
  if (text.empty()) return true;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

// Answers a range of `file`; `site`, when set, keeps only the lines naming its folder.
void answerRange(Call& call, const std::string& name, const std::filesystem::path& file,
                 const std::filesystem::path* siteFolder) {
  std::optional<uint64_t> offset, limit;
  if (!queryNumber(call, "offset", offset)) return writeError(call.res, 400, "invalid offset");
  if (!queryNumber(call, "limit", limit)) return writeError(call.res, 400, "invalid limit");
  auto read = app::ReadLog(file, offset, limit.value_or(app::kDefaultLogRead));
  if (!read) return writeError(call.res, 500, read.error().message);
  nlohmann::json body;
  body["log"] = name;
  body["text"] = siteFolder ? app::LinesNaming(read->text, *siteFolder) : read->text;
  body["start"] = read->start;
  body["end"] = read->end;
  body["size"] = read->size;
  writeJSON(call.res, 200, body);
}

void serviceLog(Call& call) {
  const std::string name = call.param("name");
  auto file = app::ServiceLogFile(call.ctx.engine, name);
  if (!file) return writeError(call.res, 404, file.error().message);
  answerRange(call, name, *file, nullptr);
}

void siteLog(Call& call) {
  const std::string id = call.query("id"), name = call.query("log");
  auto file = app::SiteLogFile(call.ctx.engine, id, name);
  if (!file) return writeError(call.res, 400, file.error().message);
  std::filesystem::path folder;
  if (name == "php") folder = call.ctx.engine.GetSite(id)->Path;
  answerRange(call, name, *file, name == "php" ? &folder : nullptr);
}

}  // namespace

void addLogRoutes(Routes& routes) {
  routes.add({"GET"}, "/api/logs/{name}", serviceLog);
  routes.fallback("/api/logs/**", 404, "unknown log route");
}

void addLogActions(SiteActions& actions) { actions.add("logs", {"GET"}, siteLog); }

}  // namespace tavrik::api
