/*
 * Tests for the error assistant. The first test checks the order of the rules through the error
 * type alone. The second compares the full records with a chosen password. The third checks that
 * the default constructor puts its own password into the database advice. The last checks the JSON
 * form, including leaving out an empty command.
 */
#include "ai/error_assistant.hpp"

#include <gtest/gtest.h>

#include "domain/json.hpp"

using namespace tavrik;

namespace {

struct Case {
  const char* log;
  const char* errorType;
};

// Several inputs match more than one rule or only part of a rule, so they pin down which rule
// wins.
TEST(ErrorAssistant, FirstMatchingRuleDecides) {
  const Case cases[] = {
      {"Class \"App\\Models\\Foo\" not found", "Composer Autoload Resolution Issue"},
      {"PHP Fatal error: Cannot declare class Foo, because the name is already in use",
       "Composer Autoload Resolution Issue"},
      // The class rule comes before the database one.
      {"Class Foo not found\nSQLSTATE[HY000] [1045] Access denied for user 'root'@'localhost'",
       "Composer Autoload Resolution Issue"},
      // "class" alone, without either of its companions, is not enough.
      {"the class loader ran", "General Runtime Exception"},
      {"No application encryption key has been specified.", "Laravel Encryption Key Missing"},
      {"app_key=base64:abc (set and fine)", "Laravel Encryption Key Missing"},
      {"APP_KEY", "Laravel Encryption Key Missing"},
      {"SQLSTATE[HY000] [1045] Access denied for user 'root'@'localhost'",
       "Database Authentication Error"},
      {"error 1045", "Database Authentication Error"},
      {"SQLSTATE[42S02]: Base table or view not found: 1146 Table 'shop.users' doesn't exist",
       "Missing Database Tables"},
      {"1146 TABLE missing", "Missing Database Tables"},
      {"<title>502 Bad Gateway</title>", "Nginx Upstream FastCGI Offline"},
      {"connect() failed (10061: No connection could be made) while connecting to upstream",
       "Nginx Upstream FastCGI Offline"},
      {"connect() failed (111: Connection refused) while connecting to upstream",
       "Nginx Upstream FastCGI Offline"},
      {"Allowed memory size of 134217728 bytes exhausted (tried to allocate 20480 bytes)",
       "PHP Memory Limit Exhausted"},
      {"Allowed memory size of 134217728 bytes", "General Runtime Exception"},
      {"", "General Runtime Exception"},
      {"Undefined variable $foo", "General Runtime Exception"},
  };
  ai::ErrorAssistant assistant;
  // The log is streamed so a failure shows which input was wrong.
  for (const auto& c : cases) EXPECT_EQ(assistant.Diagnose(c.log).ErrorType, c.errorType) << c.log;
}

TEST(ErrorAssistant, ResultsCarryTheirFixedTexts) {
  // The '$' in the password checks that it is copied into the advice verbatim.
  ai::ErrorAssistant assistant("s3cr$t");
  // The braces in the fifth place are the empty default of the field between the command and the
  // confidence.
  const std::pair<const char*, domain::AIDiagnosisResult> cases[] = {
      {"class x not found",
       {"Composer Autoload Resolution Issue",
        "PHP cannot find the declared namespace/class because Composer autoload mapping is stale "
        "or missing.",
        "Regenerate your Composer autoload map to discover new or renamed classes.",
        "composer dump-autoload -o",
        {},
        0.96}},
      {"app_key",
       {"Laravel Encryption Key Missing",
        "The APP_KEY in your .env file is empty or not loaded.",
        "Generate a fresh secure encryption key and store it in .env.",
        "php artisan key:generate",
        {},
        0.99}},
      {"access denied for user",
       {"Database Authentication Error",
        "MySQL user credentials in .env or config do not match the local MySQL daemon.",
        "Ensure DB_HOST=127.0.0.1, DB_PORT=3306, DB_USERNAME=root, DB_PASSWORD=s3cr$t.",
        "tavrik db:sync",
        {},
        0.94}},
      {"base table or view not found",
       {"Missing Database Tables",
        "The database exists, but necessary migrations or SQL schemas have not been executed.",
        "Run pending database migrations to create the required tables.",
        "php artisan migrate --force",
        {},
        0.95}},
      {"connection refused",
       {"Nginx Upstream FastCGI Offline",
        "Nginx cannot reach the PHP FastCGI process on the designated local port (e.g. 9083).",
        "The PHP FastCGI runtime pool needs to be restarted.",
        "tavrik php:restart",
        {},
        0.92}},
      {"allowed memory size of 1 exhausted",
       {"PHP Memory Limit Exhausted",
        "The current operation exceeded the memory_limit value set in php.ini.",
        "Increase memory_limit to 512M in C:\\TavrikServer\\php\\php.ini.",
        "",
        {},
        0.97}},
      {"",
       {"General Runtime Exception",
        "An unhandled application exception occurred during request execution.",
        "Review the site log file in logs/ directory or run composer update.",
        "composer update",
        {},
        0.70}},
  };
  for (const auto& [log, want] : cases) EXPECT_EQ(assistant.Diagnose(log), want) << log;
}

TEST(ErrorAssistant, DefaultPasswordIsTheStackDefault) {
  EXPECT_EQ(ai::ErrorAssistant().Diagnose("1045").SuggestedFix,
            "Ensure DB_HOST=127.0.0.1, DB_PORT=3306, DB_USERNAME=root, DB_PASSWORD=kwpz.");
}

// The empty command_to_run key is dropped from the output. The confidence 0.70 is encoded as 0.7.
// The path's backslashes appear doubled by JSON escaping, and encodeCompact ends its text with a
// newline.
TEST(ErrorAssistant, JsonLeavesOutTheEmptyCommandAndFiles) {
  ai::ErrorAssistant assistant;
  EXPECT_EQ(domain::encodeCompact(domain::toJson(assistant.Diagnose("allowed memory size of "
                                                                    "2 bytes exhausted"))),
            R"({"error_type":"PHP Memory Limit Exhausted","likely_cause":"The current operation )"
            R"(exceeded the memory_limit value set in php.ini.","suggested_fix":"Increase )"
            R"(memory_limit to 512M in C:\\TavrikServer\\php\\php.ini.","confidence_rate":0.97})"
            "\n");
  EXPECT_EQ(domain::encodeCompact(domain::toJson(assistant.Diagnose(""))),
            R"({"error_type":"General Runtime Exception","likely_cause":"An unhandled )"
            R"(application exception occurred during request execution.","suggested_fix":"Review )"
            R"(the site log file in logs/ directory or run composer update.","command_to_run":)"
            R"("composer update","confidence_rate":0.7})"
            "\n");
}

}  // namespace
