/*
 * Diagnose lower-cases the log once and tries a fixed list of rules in order. The first rule whose
 * words occur returns its record, and the general exception record catches everything else. Only
 * the database rule depends on state: it puts the stored MySQL root password into its advice.
 * result fills every field of the record except any that keep their default.
 */
#include "ai/error_assistant.hpp"

#include "core/strings.hpp"

namespace tavrik::ai {

namespace {

// This is a plain substring test, not a word test. "1045" matches inside any longer number, and
// "app_key" matches even when the key is set.
bool has(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

domain::AIDiagnosisResult result(std::string type, std::string cause, std::string fix,
                                 std::string command, double confidence) {
  domain::AIDiagnosisResult r;
  r.ErrorType = std::move(type);
  r.LikelyCause = std::move(cause);
  r.SuggestedFix = std::move(fix);
  r.CommandToRun = std::move(command);
  r.ConfidenceRate = confidence;
  return r;
}

}  // namespace

domain::AIDiagnosisResult ErrorAssistant::Diagnose(std::string_view log) const {
  // The rule words below are lower-case because they are compared against this lower-cased copy.
  const std::string text = strings::toLower(log);
  // "class" alone is not enough and needs one of its companions. This rule comes first, so a log
  // that also holds 1045 is reported as an autoload problem.
  if (has(text, "class") && (has(text, "not found") || has(text, "cannot declare")))
    return result("Composer Autoload Resolution Issue",
                  "PHP cannot find the declared namespace/class because Composer autoload mapping "
                  "is stale or missing.",
                  "Regenerate your Composer autoload map to discover new or renamed classes.",
                  "composer dump-autoload -o", 0.96);
  if (has(text, "no application encryption key has been specified") || has(text, "app_key"))
    return result("Laravel Encryption Key Missing",
                  "The APP_KEY in your .env file is empty or not loaded.",
                  "Generate a fresh secure encryption key and store it in .env.",
                  "php artisan key:generate", 0.99);
  if (has(text, "access denied for user") || has(text, "1045"))
    return result("Database Authentication Error",
                  "MySQL user credentials in .env or config do not match the local MySQL daemon.",
                  "Ensure DB_HOST=127.0.0.1, DB_PORT=3306, DB_USERNAME=root, DB_PASSWORD=" +
                      mysqlRootPassword_ + ".",
                  "tavrik db:sync", 0.94);
  // "1146 table" requires exactly one space after the code.
  if (has(text, "base table or view not found") || has(text, "1146 table"))
    return result("Missing Database Tables",
                  "The database exists, but necessary migrations or SQL schemas have not been "
                  "executed.",
                  "Run pending database migrations to create the required tables.",
                  "php artisan migrate --force", 0.95);
  if (has(text, "502 bad gateway") || has(text, "10061") || has(text, "connection refused"))
    return result("Nginx Upstream FastCGI Offline",
                  "Nginx cannot reach the PHP FastCGI process on the designated local port (e.g. "
                  "9083).",
                  "The PHP FastCGI runtime pool needs to be restarted.", "tavrik php:restart",
                  0.92);
  // Both phrases must appear. A message about the memory size without "exhausted" falls through to
  // the general rule.
  if (has(text, "allowed memory size of") && has(text, "exhausted"))
    return result("PHP Memory Limit Exhausted",
                  "The current operation exceeded the memory_limit value set in php.ini.",
                  "Increase memory_limit to 512M in C:\\TavrikServer\\php\\php.ini.", "", 0.97);
  // The fallback also covers the empty log.
  return result("General Runtime Exception",
                "An unhandled application exception occurred during request execution.",
                "Review the site log file in logs/ directory or run composer update.",
                "composer update", 0.70);
}

}  // namespace tavrik::ai
