/*
 * Runs a Laravel site's artisan and Composer through the platform command runner, turns the text
 * of migrate:status into rows, and finishes a kit site. Every child goes through run(), which
 * turns a failed start or a non-zero exit into RunOutput.status and keeps whatever was printed.
 * GetMigrations parses first and only then uses the run's status and leftover text to choose
 * between rows, nullopt and an error. BootstrapNiche works in a fixed order: it waits for
 * vendor/autoload.php, rewrites composer.json, runs dump-autoload, migrates, seeds, and then
 * writes the log.
 */
#include "toolkits/laravel.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "core/strings.hpp"
#include "domain/json.hpp"
#include "installers/laravel.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace tavrik::toolkits {

namespace fs = std::filesystem;

namespace {

constexpr char kSeederNamespace[] = "Database\\Seeders\\";
constexpr char kSeedCommand[] =
    "db:seed --class=Database\\Seeders\\KitSeeder --force --no-interaction";

// Uses stream extraction, so runs of spaces and tabs act as one separator and blank input yields
// no words. There is no quoting, so no single argument can contain white space. For example, "
// migrate   --force\t--no-interaction " gives three words.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// If the program cannot be started, the output stays empty and the start error becomes the status.
// A non-zero exit keeps the output and sets the status to "exit status N".
RunOutput run(const platform::Command& cmd) {
  RunOutput r;
  auto out = platform::runCommand(cmd);
  if (!out) {
    r.status = fail(out.error());
    return r;
  }
  r.output = out->combined();
  if (out->exitCode != 0) r.status = fail(fmt::format("exit status {}", out->exitCode));
  return r;
}

}  // namespace

// ordered_json keeps the keys in insertion order: ran, migration, batch.
nlohmann::ordered_json toJson(const MigrationItem& m) {
  nlohmann::ordered_json j;
  j["ran"] = m.Ran;
  j["migration"] = m.Migration;
  j["batch"] = m.Batch;
  return j;
}

LaravelToolkit NewLaravelToolkit(const std::string& baseDir) { return LaravelToolkit(baseDir); }

RunOutput LaravelToolkit::RunArtisan(const std::string& siteDir,
                                     std::string_view commandLine) const {
  fs::path artisan = platform::utf8ToPath(siteDir) / "artisan";
  if (!files::exists(artisan)) return {"", fail("artisan file not found in " + siteDir)};
  platform::Command cmd;
  // The program is the stack's PHP, and its first argument is the artisan path. The command's
  // words follow it.
  cmd.program = installers::stackPHP(baseDir_);
  cmd.args = {platform::pathToUtf8(artisan)};
  for (auto& w : words(commandLine)) cmd.args.push_back(std::move(w));
  cmd.workDir = platform::utf8ToPath(siteDir);
  cmd.env = installers::stackPHPEnv(baseDir_);
  return run(cmd);
}

namespace {

// What Laravel prints besides rows: the table's header, the dotted header and its messages.
const std::regex& migrationStatusNotice() {
  // The pattern is built once. Its alternatives are anchored whole-line matches: the Laravel 8
  // header row, the dotted header, and the two messages, each optionally after INFO, ERROR or WARN
  // and with an optional trailing period.
  static const std::regex kNotice(
      R"(^\|\s*Ran\?\s*\|\s*Migration\s*\|\s*Batch\s*\|$|^Migration name\s+\.+\s*Batch / Status$|^(?:(?:INFO|ERROR|WARN)\s+)?(?:Migration table not found|No migrations found)\.?$)");
  return kNotice;
}

}  // namespace

std::vector<MigrationItem> parseMigrationStatus(std::string_view output) {
  // Laravel 8: "| Yes  | 2014_10_12_000000_create_users_table | 1     |".
  static const std::regex kTableRow(R"(^\|\s*(Yes|No|Y|N)\s*\|\s*(\S+)\s*\|\s*(\S*)\s*\|$)");
  // Laravel 9 and later: "2014_10_12_000000_create_users_table .... [1] Ran" or "... Pending".
  static const std::regex kDottedRow(R"(^(\S+)\s+\.+\s*(?:\[(\S+)\]\s+)?(Ran|Pending)$)");
  // Only Laravel's own rows count: anything else (PHP warnings, a database error, a stack trace)
  // would otherwise show up as migrations named after its words.
  std::vector<MigrationItem> items;
  // Each line is trimmed before it is matched. This lets the indented dotted lines and their
  // trailing spaces match, while "+----+" separators match neither pattern.
  std::istringstream in{std::string(output)};
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string text = strings::trim(raw);
    std::smatch m;
    if (std::regex_match(text, m, kTableRow)) {
      // If the batch group matched nothing, m[3] is an empty string, so a "| No | m |  |" row gets
      // Batch "".
      items.push_back({m[1] == "Yes" || m[1] == "Y", m[2], m[3]});
    } else if (std::regex_match(text, m, kDottedRow)) {
      // A Pending row has no "[n]", so the unmatched group gives an empty Batch.
      items.push_back({m[3] == "Ran", m[1], m[2]});
    }
  }
  return items;
}

bool isMigrationStatusAnswer(std::string_view output) {
  // A single matching line is enough, even among other text. For example, "Deprecated: x\n INFO No
  // migrations found." is an answer.
  std::istringstream in{std::string(output)};
  std::string raw;
  while (std::getline(in, raw))
    if (std::regex_match(strings::trim(raw), migrationStatusNotice())) return true;
  return false;
}

Result<std::optional<std::vector<MigrationItem>>> LaravelToolkit::GetMigrations(
    const std::string& siteDir) const {
  // The status is ignored here so that rows printed by a failed run are still returned.
  RunOutput r = RunArtisan(siteDir, "migrate:status");
  std::vector<MigrationItem> items = parseMigrationStatus(r.output);
  if (!items.empty()) return std::optional<std::vector<MigrationItem>>(std::move(items));
  const std::string said = strings::trim(r.output);
  if (!r.status) {
    // If nothing was printed, only the run's own error is returned, such as "exit status 1" or the
    // missing-artisan message.
    if (said.empty()) return fail(r.status.error());
    return fail("artisan migrate:status failed (" + r.status.error().message + "): " + said);
  }
  // Laravel's notices excuse a run without rows only when the exit was successful. After a
  // failure, the same text becomes part of the error.
  if (said.empty() || isMigrationStatusAnswer(said))
    return std::optional<std::vector<MigrationItem>>();
  return fail("artisan migrate:status printed no migrations: " + said);
}

// Parsing without exceptions marks bad JSON as discarded instead of throwing. Every failure
// returns before the write, so the file is left untouched. Because nlohmann::json keeps object
// keys sorted, the rewritten file comes out in key order.
Status LaravelToolkit::ensureSeederAutoload(const std::string& siteDir) {
  const fs::path file = platform::utf8ToPath(siteDir) / "composer.json";
  auto text = files::readFile(file);
  if (!text) return fail(text.error());
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return fail("parse " + platform::pathToUtf8(file) + ": invalid JSON");
  if (!doc.is_object()) return fail("parse " + platform::pathToUtf8(file) + ": not a JSON object");
  // Indexing a missing "autoload" creates a null value. Null is not an object, so it is replaced
  // by {}, just like an array or number would be.
  if (!doc["autoload"].is_object()) doc["autoload"] = nlohmann::json::object();
  nlohmann::json& psr4 = doc["autoload"]["psr-4"];
  if (!psr4.is_object()) psr4 = nlohmann::json::object();
  if (!psr4.contains(kSeederNamespace)) psr4[kSeederNamespace] = "database/seeders/";
  return files::writeFileAtomic(file, domain::encodeIndented(doc, 4), true);
}

Status LaravelToolkit::runComposer(const std::string& siteDir,
                                   const std::vector<std::string>& args) const {
  // Composer's output is dropped; only how the run ended is kept.
  return run(installers::composerCommand(baseDir_, siteDir, args)).status;
}

Status LaravelToolkit::BootstrapNiche(const std::string& siteDir,
                                      const std::function<bool()>& keepGoing,
                                      const StepReport& report) const {
  const fs::path site = platform::utf8ToPath(siteDir);
  auto step = [&](const std::string& stage, const std::string& message) {
    if (report) report(stage, message);
  };
  const fs::path logs = site / "storage" / "logs";
  // Written only while the site's folder is there: a deleted site is not made again by its log.
  // Never through a link in the site folder; nothing is written once the site is gone.
  auto writeLog = [&](const std::string& text) {
    // The directory check comes first because makeDirs would otherwise create the logs path again
    // inside a site that has been deleted.
    if (files::isDirectory(site) && files::makeDirs(logs))
      (void)files::writeSiteFile(site, fs::path("storage") / "logs" / "niche-bootstrap.log", text);
  };
  // The log gets the step's output, if any, and then the error line. The same message is returned.
  auto failed = [&](const std::string& message, const std::string& output = "") -> Status {
    writeLog(output + "[bootstrap err] " + message + "\n");
    return fail(message);
  };
  // The deadline uses the steady clock, so changes to the wall clock do not shorten or lengthen
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + vendorWait_;
  bool waiting = false;
  // The first look happens at once. Each look asks keepGoing before it checks the deadline. The
  // waiting flag makes the log line and the "packages" report happen only on the first miss.
  while (!files::exists(site / "vendor" / "autoload.php")) {
    if (keepGoing && !keepGoing()) return fail("stopped before the packages arrived");
    if (std::chrono::steady_clock::now() >= deadline)
      return failed("vendor/autoload.php not present after 6m (composer install may have failed)");
    if (!waiting) {
      writeLog("[bootstrap] waiting for the packages (vendor/autoload.php)\n");
      step("packages", "Waiting for Composer to install the kit's packages");
    }
    waiting = true;
    std::this_thread::sleep_for(vendorPoll_);
  }
  // keepGoing is asked once more after the file appears, so a stop requested during the last sleep
  // still prevents any command from running.
  if (keepGoing && !keepGoing()) return fail("stopped before the packages arrived");
  if (auto st = ensureSeederAutoload(siteDir); !st)
    return failed("ensure seeder autoload: " + st.error().message);
  if (auto st = runComposer(siteDir, {"dump-autoload", "--no-interaction"}); !st)
    return failed("composer dump-autoload: " + st.error().message);
  step("migrate", "Creating the kit's tables");
  // The value from lockMigrations lives in held only while this lambda runs. It is destroyed when
  // the migration returns, before seeding starts.
  RunOutput migrate = [&] {
    auto held = installers::lockMigrations(siteDir);
    return RunArtisan(siteDir, "migrate --force --no-interaction");
  }();
  if (!migrate.status)
    return failed("artisan migrate: " + migrate.status.error().message, migrate.output + "\n");
  step("seed", "Filling the kit's sample data");
  RunOutput seed = RunArtisan(siteDir, kSeedCommand);

  // For example, migrate printing "Migrated: x\n" and seed printing "Seeding: y\n" gives
  // "Migrated: x\n\nSeeding: y\n\n". A failed seed is marked with [seed] and [seed err] instead.
  std::string log = migrate.output + "\n";
  if (seed.status)
    log += seed.output + "\n";
  else
    log += "[seed] " + seed.output + "\n[seed err] " + seed.status.error().message + "\n";
  writeLog(log);
  // This succeeds even when seeding failed; that failure shows up only in the log.
  return {};
}

}  // namespace tavrik::toolkits
