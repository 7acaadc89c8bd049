/*
 * Implements the client's rule-based operations. Generation picks a model and table name from
 * keywords in the description, renders three embedded templates with them, and names the migration
 * by a local timestamp. Review runs substring tests on the project's .env and composer.json and
 * always returns at least one issue. The toJson functions serialise the records for the API.
 */
#include "ai/wavespeed.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace fs = std::filesystem;

namespace tavrik::ai {

namespace {

struct Entity {
  std::vector<const char*> keywords;
  const char* model;
  const char* table;
};

// The first entity with any keyword in the text wins, so "hotel customer" gives Customer because
// the crm entry comes first.
const Entity kEntities[] = {
    {{"crm", "customer", "client"}, "Customer", "customers"},
    {{"hotel", "room", "booking"}, "Booking", "bookings"},
    {{"inventory", "product", "stock"}, "Product", "products"},
    {{"school", "student"}, "Student", "students"},
    {{"doctor", "patient", "hospital"}, "Patient", "patients"},
};

// Keywords match as substrings of the lower-cased text, so "stockholm" also picks Product.
std::pair<std::string, std::string> pickEntity(const std::string& description) {
  const std::string text = strings::toLower(description);
  for (const auto& e : kEntities)
    for (const char* k : e.keywords)
      if (text.find(k) != std::string::npos) return {e.model, e.table};
  return {"Item", "items"};
}

Result<std::string> renderTemplate(const std::string& file, const domain::ordered_json& data) {
  auto source = text::embedded("ai/" + file);
  if (!source) return fail(source.error());
  return text::render(file, *source, data);
}

}  // namespace

// Sub-seconds are dropped, then the offset is added to give the local wall-clock time. That time
// is split into a calendar day and the time since midnight. For example, 23:30 UTC with a +02:00
// offset lands at 01:30 on the following day.
std::string migrationTimeStamp(const domain::Time& t) {
  using namespace std::chrono;
  const auto local = floor<seconds>(t.utc) + t.offset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  // Flooring to days keeps the time since midnight within 0 to 24 hours, even before the epoch.
  const hh_mm_ss hms(local - day);
  return fmt::format("{:04}_{:02}_{:02}_{:02}{:02}{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

Result<GeneratedProject> WavespeedClient::GenerateLaravelApp(const std::string& projectName,
                                                             const std::string& description) const {
  // Uses the current local time, so repeated calls give different migration names.
  return GenerateLaravelApp(projectName, description, domain::Time::nowLocal());
}

Result<GeneratedProject> WavespeedClient::GenerateLaravelApp(const std::string& projectName,
                                                             const std::string& description,
                                                             const domain::Time& at) const {
  const auto [model, table] = pickEntity(description);
  const domain::ordered_json data = {{"Model", model}, {"Table", table}};
  // Paths join their parts with backslashes. The same Model and Table data feed all three
  // templates.
  struct Part {
    std::string path;
    const char* description;
    const char* tmpl;  // under ai/templates, without ".tmpl"
  } parts[] = {
      {"app\\Models\\" + model + ".php", "Eloquent Model", "model.php"},
      {"database\\migrations\\" + migrationTimeStamp(at) + "_create_" + table + "_table.php",
       "Database Migration", "migration.php"},
      {"app\\Http\\Controllers\\" + model + "Controller.php", "Resource Controller",
       "controller.php"},
  };

  GeneratedProject project;
  project.ProjectName = projectName;
  project.Framework = "laravel";
  project.Summary =
      "AI Laravel Builder: Generated Eloquent Model, Migration schema, and REST "
      "Controller for '" +
      model + "'.";
  // The first template that fails aborts the call, so no partial project is returned.
  for (const auto& p : parts) {
    auto content = renderTemplate(p.tmpl, data);
    if (!content) return fail(content.error());
    project.Files.push_back({p.path, p.description, std::move(*content)});
  }
  return project;
}

std::vector<CodeReviewIssue> WavespeedClient::ReviewProjectCode(
    const std::string& projectDir) const {
  std::vector<CodeReviewIssue> issues;
  if (auto env = files::readFile(platform::utf8ToPath(projectDir) / ".env")) {
    // Both settings are found anywhere in the text, including commented-out lines.
    if (env->find("APP_DEBUG=true") != std::string::npos &&
        env->find("APP_ENV=production") != std::string::npos)
      issues.push_back({"Critical", "APP_DEBUG is enabled in Production Environment", ".env", 0,
                        "Having APP_DEBUG=true in production exposes full stack traces and "
                        "environment secrets to visitors.",
                        "Set APP_DEBUG=false or change APP_ENV=local for development."});
    // Only the first "APP_KEY=" is examined.
    if (auto at = env->find("APP_KEY="); at != std::string::npos) {
      // 8 skips the length of "APP_KEY=".
      const std::string rest = env->substr(at + 8);
      // The trim test runs first, so front() is never called on an empty rest. That test catches a
      // key at the end of the file, and the newline test catches an empty key followed by further
      // lines.
      if (strings::trim(rest).empty() || rest.front() == '\n')
        issues.push_back({"Critical", "Laravel APP_KEY is Empty", ".env", 0,
                          "Cookies and user sessions cannot be encrypted without an application "
                          "key.",
                          "Run 'php artisan key:generate' to generate a 32-byte cipher key."});
    }
  }
  if (auto composer = files::readFile(platform::utf8ToPath(projectDir) / "composer.json")) {
    // The warning appears only when the text "require-dev" is absent from the whole file.
    if (composer->find("barryvdh/laravel-debugbar") != std::string::npos &&
        composer->find("require-dev") == std::string::npos)
      issues.push_back({"Warning", "Laravel Debugbar in main require block", "composer.json", 0,
                        "Debugbar should only be in require-dev to avoid memory overhead on live "
                        "servers.",
                        "Move barryvdh/laravel-debugbar to require-dev in composer.json."});
  }
  // Without any finding, one Info entry naming the directory is returned, so the list is never
  // empty.
  if (issues.empty())
    issues.push_back({"Info", "Codebase Health Check Passed", projectDir, 0,
                      "No critical misconfigurations detected in environment and dependencies.",
                      "Maintain regular Composer dependency audits with 'composer audit'."});
  return issues;
}

WavespeedClient NewWavespeedClient() {
  return WavespeedClient(platform::environmentValue(kWavespeedKeySetting),
                         platform::environmentValue(kWavespeedURLSetting, kWavespeedDefaultURL));
}

domain::ordered_json toJson(const GeneratedFile& f) {
  return {{"path", f.Path}, {"description", f.Description}, {"content", f.Content}};
}

domain::ordered_json toJson(const CodeReviewIssue& i) {
  domain::ordered_json j;
  j["severity"] = i.Severity;
  j["title"] = i.Title;
  j["file"] = i.File;
  // A Line of 0 is left out of the JSON.
  if (i.Line != 0) j["line"] = i.Line;
  j["description"] = i.Description;
  j["fix"] = i.Fix;
  return j;
}

}  // namespace tavrik::ai
