// MySQL administration: the root password, and databases made and dropped through the mysql
// client.

#include <fmt/format.h>

#include <thread>

#include "core/strings.hpp"
#include "process/service_internals.hpp"
#include "process/services.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tavrik::process {

std::string quoteIdentifier(std::string_view name) {
  return "`" + strings::replaceAll(std::string(name), "`", "``") + "`";
}

Status CheckDatabaseName(std::string_view name) {
  auto invalid = [&](std::string_view why) {
    return fail(fmt::format("invalid database name {:?}: {}", name, why));
  };
  if (name.empty()) return invalid("the name must not be empty");
  // The limit counts characters; bytes that continue a UTF-8 sequence are not counted.
  size_t chars = 0;
  for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
  if (chars > kMaxIdentifierChars)
    return invalid(fmt::format("longer than {} characters", kMaxIdentifierChars));
  if (name.find('\0') != std::string_view::npos) return invalid("the name must not contain NUL");
  if (name.back() == ' ') return invalid("the name must not end with a space");
  return {};
}

std::string escapeStringLiteral(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out;
}

Status ServiceManager::mysqlRun(const std::vector<std::string>& extra, const std::string& password,
                                const std::string& sql) {
  fs::path client = paths_.mysqlClient();
  if (client.empty()) return fail("mysql client not found");
  // No option files, so that no one's [client] settings change the account or the server; the
  // password travels in the environment, never on the command line.
  platform::Command cmd{
      client,
      {"--no-defaults", "-h", "127.0.0.1", "-P", std::to_string(kMySQLPort), "-u", "root"},
      {},
      {{"MYSQL_PWD", password}},
      sql};
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  return runToCompletion(cmd);
}

bool ServiceManager::checkMySQLPassword(const std::string& password) {
  return mysqlRun({"-e", "SELECT 1;"}, password).has_value();
}

Status ServiceManager::EnsureMySQLCredentials() {
  (void)StartMySQL();
  // A server that is still coming up would fail the first checks into the pauses below.
  waitListening(ServicePID(kMySQLKey), kMySQLPort, kMySQLReadyTimeout);
  Status last;
  for (int pass = 0; pass < 6; ++pass) {
    if (checkMySQLPassword(mysqlPassword_)) return {};
    if (checkMySQLPassword("")) {
      std::string sql = "ALTER USER 'root'@'localhost' IDENTIFIED BY '" +
                        escapeStringLiteral(mysqlPassword_) + "'; FLUSH PRIVILEGES;";
      // On standard input: a command line can be read by every user of the machine.
      Status changed = mysqlRun({}, "", sql);
      if (changed) {
        print("🔐 [MYSQL] Root password set; native MySQL now requires authentication");
        return {};
      }
      last = changed;
    }
    std::this_thread::sleep_for(500ms);
  }
  return last;
}

Status ServiceManager::CreateDatabase(std::string_view name) {
  (void)StartMySQL();
  if (paths_.mysqlClient().empty()) return fail("mysql client not found");
  std::string sql = "CREATE SCHEMA IF NOT EXISTS " + quoteIdentifier(name) +
                    " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;";
  Status last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    last = mysqlRun({"-e", sql}, mysqlPassword_);
    if (last) return {};
    std::this_thread::sleep_for(300ms);
  }
  return last;
}

Status ServiceManager::DropDatabase(std::string_view name) {
  if (paths_.mysqlClient().empty()) return fail("mysql client not found");
  return mysqlRun({"-e", "DROP DATABASE IF EXISTS " + quoteIdentifier(name) + ";"}, mysqlPassword_);
}

}  // namespace tavrik::process
