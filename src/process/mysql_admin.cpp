// MySQL administration: the root password, and databases made and dropped through the mysql
// client.

#include <fmt/format.h>

#include <thread>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/tempfile.hpp"
#include "process/service_internals.hpp"
#include "process/services.hpp"
#include "text/escape.hpp"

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

std::string clientOptionFile(std::string_view password) {
  return "[client]\npassword=" + text::mysqlOptionValue(password) + "\n";
}

Result<std::string> ServiceManager::mysqlOutput(const fs::path& program,
                                                const std::vector<std::string>& extra,
                                                const std::string& password,
                                                const std::string& sql) {
  // Another server on the port is not ours to change: neither its accounts nor its databases.
  if (auto held = portTakenBy(kMySQLPort, ServicePID(kMySQLKey)))
    return fail(*held + "; it is not the stack's MySQL server, so nothing was changed on it");
  // The password is in a file only we can read, for as long as the program runs: a command line
  // and a process's environment can be read by other users of the machine. Naming that file as
  // the only option file also keeps anyone's [client] settings from changing the account or the
  // server.
  auto options = platform::writeTempFile("tavrik-mysql-", clientOptionFile(password));
  if (!options) return fail(wrap("mysql client options: ", options.error()));
  platform::Command cmd{program,
                        {"--defaults-file=" + options->string(), "-h", "127.0.0.1", "-P",
                         std::to_string(kMySQLPort), "-u", "root"},
                        {},
                        {},
                        sql};
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  auto out = runner_.Run(cmd);
  std::error_code ec;
  fs::remove(*options, ec);
  if (!out) return fail(out.error());
  if (out->exitCode != 0) {
    std::string why = strings::trim(out->err);
    return fail(fmt::format("exit status {}", out->exitCode) + (why.empty() ? "" : ": " + why));
  }
  return std::move(out->out);
}

Status ServiceManager::mysqlRun(const std::vector<std::string>& extra, const std::string& password,
                                const std::string& sql) {
  fs::path client = paths_.mysqlClient();
  if (client.empty()) return fail("mysql client not found");
  auto out = mysqlOutput(client, extra, password, sql);
  if (!out) return fail(out.error());
  return {};
}

bool ServiceManager::checkMySQLPassword(const std::string& password) {
  return mysqlRun({"-e", "SELECT 1;"}, password).has_value();
}

Status ServiceManager::EnsureMySQLCredentials() {
  (void)StartMySQL();
  // A server that is still coming up would fail the first checks into the pauses below.
  waitServing(ServicePID(kMySQLKey), kMySQLPort, kMySQLReadyTimeout);
  if (auto held = portTakenBy(kMySQLPort, ServicePID(kMySQLKey)))
    return fail(*held + "; its root password was left as it is");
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

Result<std::string> ServiceManager::QueryMySQL(const std::string& sql) {
  fs::path client = paths_.mysqlClient();
  if (client.empty()) return fail("mysql client not found");
  return mysqlOutput(client, {"-N", "-B", "-e", sql}, mysqlPassword_);
}

Status ServiceManager::DumpDatabase(std::string_view name, const fs::path& file) {
  fs::path dump = paths_.mysqlDump();
  if (dump.empty()) return fail("mysql dump program not found");
  if (auto st = CheckDatabaseName(name); !st) return st;
  auto out = mysqlOutput(dump,
                         {"--single-transaction", "--routines", "--triggers", "--events",
                          "--hex-blob", "--default-character-set=utf8mb4",
                          "--result-file=" + platform::pathToUtf8(file), "--", std::string(name)},
                         mysqlPassword_);
  if (!out) return fail(out.error());
  return {};
}

Status ServiceManager::LoadDatabase(std::string_view name, const fs::path& file) {
  fs::path client = paths_.mysqlClient();
  if (client.empty()) return fail("mysql client not found");
  if (auto st = CheckDatabaseName(name); !st) return st;
  // The client reads the file itself: "source" takes the rest of the line as the file's name,
  // blanks included. Forward slashes: the client would take a backslash for one of its commands.
  const std::u8string generic = file.generic_u8string();
  auto out = mysqlOutput(client,
                         {"--default-character-set=utf8mb4", "--database=" + std::string(name),
                          "-e", "source " + std::string(generic.begin(), generic.end())},
                         mysqlPassword_);
  if (!out) return fail(out.error());
  return {};
}

std::string ServiceManager::MySQLToolVersions() {
  std::vector<std::string> versions;
  for (const fs::path& program : {paths_.mysqlDump(), paths_.mysqlClient()}) {
    if (program.empty()) continue;
    auto out = runner_.Run(platform::Command{program, {"--version"}, {}, {}, {}});
    if (!out || out->exitCode != 0) continue;
    std::string line = out->out.substr(0, out->out.find('\n'));
    versions.push_back(strings::trim(line));
  }
  return strings::join(versions, "; ");
}

}  // namespace tavrik::process
