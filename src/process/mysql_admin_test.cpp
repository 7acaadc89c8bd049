/*
 * Tests for the MySQL administration code. The plain string helpers (identifier quoting,
 * database-name checks, string-literal escaping and the option-file text) are checked against
 * tables of cases. The ServiceManager operations run inside a Harness whose runner records each
 * command, its arguments, its standard input and the option file it was given, and answers with
 * the outputs the test scripted, in order. The shared helper expectPasswordFile checks that the
 * root password reaches the client only through that short-lived private file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "process/services.hpp"
#include "process/services_harness.hpp"

using namespace tavrik;
using namespace tavrik::process;
using namespace tavrik::process::testing;

// The backtick in "`; DROP" is doubled, so the statement cannot leave the identifier. An empty
// name still gets its two backticks, because quoting rejects nothing; CheckDatabaseName does that.
TEST(QuoteIdentifier, BackticksAroundAndDoubledInside) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"shop", "`shop`"},
               {"shop-2", "`shop-2`"},
               {"a`b", "`a``b`"},
               {"`; DROP", "```; DROP`"},
               {"", "``"}};
  for (const auto& c : cases) EXPECT_EQ(quoteIdentifier(c.in), c.want) << c.in;
}

TEST(CheckDatabaseName, TakesWhatTheServerTakes) {
  // CheckDatabaseName counts only bytes that are not UTF-8 continuation bytes. e64 is 128 bytes
  // but 64 characters, so it is accepted at the limit. e65 is 65 characters and is refused, just
  // like 65 ASCII letters.
  const std::string e = "\xc3\xa9";  // one character, two bytes
  std::string e64, e65;
  for (int i = 0; i < 64; ++i) e64 += e;
  e65 = e64 + e;
  struct Case {
    std::string name;
    const char* why;  // nullptr: accepted
  } cases[] = {
      {"shop", nullptr},
      {"shop-2 copy", nullptr},
      {std::string(64, 'a'), nullptr},
      {e64, nullptr},
      {"", "the name must not be empty"},
      {std::string(65, 'a'), "longer than 64 characters"},
      {e65, "longer than 64 characters"},
      {"shop ", "the name must not end with a space"},
      {std::string("a\0b", 3), "the name must not contain NUL"},
  };
  for (const auto& c : cases) {
    auto st = CheckDatabaseName(c.name);
    if (!c.why) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      // The name is formatted with {:?}, which puts it in double quotes. So every message starts
      // with the prefix and a quote, and ends with the closing quote, a colon and the reason.
      EXPECT_TRUE(st.error().message.starts_with("invalid database name \""));
      EXPECT_TRUE(st.error().message.ends_with(std::string("\": ") + c.why)) << st.error().message;
    }
  }
}

TEST(EscapeStringLiteral, DoublesQuotesAndBackslashes) {
  EXPECT_EQ(escapeStringLiteral("kwpz"), "kwpz");
  // In source form the input is it's\x. Each single quote and each backslash is doubled, and other
  // characters are copied as they are.
  EXPECT_EQ(escapeStringLiteral("it's\\x"), "it''s\\\\x");
}

// The value is always put in double quotes. Spaces, '#' and ';' stay inside the quotes unchanged,
// while a double quote, a backslash and control characters such as newline and tab become
// backslash escapes.
TEST(ClientOptionFile, QuotesThePasswordWithTheFileEscapes) {
  struct Case {
    const char* password;
    const char* value;
  } cases[] = {{"kwpz", "\"kwpz\""},
               {"", "\"\""},
               {"s3cr'et\\", "\"s3cr'et\\\\\""},
               {"a\"b # c;d", "\"a\\\"b # c;d\""},
               {" pad ", "\" pad \""},
               {"line\nfeed\ttab\rret\bbs", "\"line\\nfeed\\ttab\\rret\\bbs\""}};
  for (const auto& c : cases)
    EXPECT_EQ(clientOptionFile(c.password), std::string("[client]\npassword=") + c.value + "\n")
        << c.password;
}

namespace {

// The i-th command got `password` from an option file that only we could read, that was gone
// once the command ended, and was named first; neither its arguments nor its environment held it.
void expectPasswordFile(Harness& h, size_t i, const std::string& password) {
  ASSERT_LT(i, h.runner.commands.size());
  const auto& c = h.runner.commands[i];
  const auto& file = h.runner.optionFiles[i];
  ASSERT_FALSE(file.path.empty()) << "no option file first";
  EXPECT_EQ(file.text, clientOptionFile(password));
  // mysqlOutput removes the option file once Run returns, whatever the command's result was.
  EXPECT_FALSE(fs::exists(file.path)) << file.path;
#ifndef _WIN32
  // The owner-only permission bits are checked only where the filesystem has POSIX permissions.
  EXPECT_EQ(file.perms, fs::perms::owner_read | fs::perms::owner_write);
#endif
  // The mysql client also reads a password from MYSQL_PWD, so that variable must not be set for
  // the command.
  EXPECT_EQ(envOf(c, "MYSQL_PWD"), "<unset>");
  // The search is skipped for an empty password, because find("") matches at position 0 in every
  // argument.
  for (const auto& a : c.args)
    if (!password.empty()) EXPECT_EQ(a.find(password), std::string::npos) << a;
}

}  // namespace

TEST(CreateDatabase, SendsTheQuotedStatementWithThePasswordInAPrivateFile) {
  Harness h;
  fs::path client = h.fakeMySQLClient();
  ASSERT_TRUE(h.mgr->CreateDatabase("shop`2"));
  ASSERT_EQ(h.runner.commands.size(), 1u);  // mysqld is not installed, so no install tool ran
  const auto& c = h.runner.commands[0];
  EXPECT_EQ(c.program, client);
  ASSERT_FALSE(c.args.empty());
  // --defaults-file comes first because the client accepts that option only in the first position.
  EXPECT_EQ(c.args[0], "--defaults-file=" + h.runner.optionFiles[0].path.string());
  EXPECT_EQ(std::vector<std::string>(c.args.begin() + 1, c.args.end()),
            (std::vector<std::string>{"-h", "127.0.0.1", "-P", "3306", "-u", "root", "-e",
                                      "CREATE SCHEMA IF NOT EXISTS `shop``2` CHARACTER SET utf8mb4 "
                                      "COLLATE utf8mb4_unicode_ci;"}));
  // "s3cr'et\\" is the root password the harness configures, and it is checked in the other tests
  // too.
  expectPasswordFile(h, 0, "s3cr'et\\");
}

// All five attempts fail, with 300ms pauses between them. With nothing on standard error, the
// message is just "exit status 1", with no colon or reason after it.
TEST(CreateDatabase, GivesUpAfterFiveAttemptsWithTheLastError) {
  Harness h({exitWith(1)});
  h.fakeMySQLClient();
  auto s = h.mgr->CreateDatabase("shop");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "exit status 1");
  EXPECT_EQ(h.runner.commands.size(), 5u);
}

// Unlike CreateDatabase, DropDatabase makes no retry, so a single failure is returned as it is.
TEST(DropDatabase, RunsOnceWithTheQuotedName) {
  Harness h({exitWith(1)});
  h.fakeMySQLClient();
  auto s = h.mgr->DropDatabase("shop-2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "exit status 1");
  ASSERT_EQ(h.runner.commands.size(), 1u);
  EXPECT_EQ(h.runner.commands[0].args.back(), "DROP DATABASE IF EXISTS `shop-2`;");
  expectPasswordFile(h, 0, "s3cr'et\\");
}

// Without a client program, both calls return before any command runs.
TEST(MySQLAdministration, MissingClient) {
  Harness h;
  auto c = h.mgr->CreateDatabase("shop");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "mysql client not found");
  auto d = h.mgr->DropDatabase("shop");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "mysql client not found");
  EXPECT_TRUE(h.runner.commands.empty());
}

// Why the MySQL server of a harness without one is not started.
std::string noServer(const Harness& h) {
  return platform::programFileName("mysqld") + " not found in " +
         platform::pathToUtf8(h.dir.path() / "mysql" / "bin");
}

// Pass 0 traced: the configured password fails (exit 1), the empty password works (exit 0), and
// the ALTER sent on standard input succeeds (exit 0). That makes three commands and no pause.
TEST(EnsureMySQLCredentials, SetsThePasswordOnAFreshServerOnce) {
  // configured password refused, empty password accepted, change accepted
  Harness h({exitWith(1), exitWith(0), exitWith(0)});
  h.fakeMySQLClient();
  ASSERT_TRUE(h.mgr->EnsureMySQLCredentials());
  ASSERT_EQ(h.runner.commands.size(), 3u);
  expectPasswordFile(h, 0, "s3cr'et\\");
  EXPECT_EQ(h.runner.commands[0].args.back(), "SELECT 1;");
  expectPasswordFile(h, 1, "");
  EXPECT_EQ(h.runner.commands[2].input,
            "ALTER USER 'root'@'localhost' IDENTIFIED BY 's3cr''et\\\\'; FLUSH PRIVILEGES;");
  expectPasswordFile(h, 2, "");
  // The new password is on no command line.
  for (const auto& c : h.runner.commands)
    for (const auto& a : c.args) EXPECT_EQ(a.find("s3cr"), std::string::npos) << a;
  // The stand-in client answers while no server program is installed: the start says so.
  EXPECT_EQ(h.printed(),
            (std::vector<std::string>{
                "❌ [AUTO-START] Native MySQL Database not started: " + noServer(h),
                "🔐 [MYSQL] Root password set; native MySQL now requires authentication"}));
}

// The first check succeeds, so the method returns after one command and prints only the failed
// start.
TEST(EnsureMySQLCredentials, AcceptedPasswordChangesNothing) {
  Harness h({exitWith(0)});
  h.fakeMySQLClient();
  ASSERT_TRUE(h.mgr->EnsureMySQLCredentials());
  EXPECT_EQ(h.runner.commands.size(), 1u);
  EXPECT_EQ(h.printed(), (std::vector<std::string>{
                             "❌ [AUTO-START] Native MySQL Database not started: " + noServer(h)}));
}

// Each of the six passes runs three commands, 6 × 3 = 18, and pauses 500ms. The error returned is
// the last refused ALTER, with exit status 2.
TEST(EnsureMySQLCredentials, ReturnsTheLastRefusedChange) {
  // Each pass: configured refused, empty accepted, change refused.
  std::vector<platform::Output> script;
  for (int i = 0; i < 6; ++i) script.insert(script.end(), {exitWith(1), exitWith(0), exitWith(2)});
  Harness h(script);
  h.fakeMySQLClient();
  auto s = h.mgr->EnsureMySQLCredentials();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "exit status 2");
  EXPECT_EQ(h.runner.commands.size(), 18u);
}

TEST(DumpDatabase, OneTransactionWithRoutinesTriggersAndEventsIntoItsOwnFile) {
  Harness h;
  fs::path dump = standIn(h.dir.path() / "mysql" / "bin" / "mariadb-dump");
  const fs::path out = h.dir.path() / "backups dir" / "shop's.sql";
  // The name "-shop" starts with a dash. It comes after "--", so it is read as a database name and
  // not as an option.
  ASSERT_TRUE(h.mgr->DumpDatabase("-shop", out));
  ASSERT_EQ(h.runner.commands.size(), 1u);
  const auto& c = h.runner.commands[0];
  EXPECT_EQ(c.program, dump);
  // The first argument, the option file, is skipped. The output path, with its space and quote,
  // goes as one --result-file argument.
  EXPECT_EQ(std::vector<std::string>(c.args.begin() + 1, c.args.end()),
            (std::vector<std::string>{"-h", "127.0.0.1", "-P", "3306", "-u", "root",
                                      "--single-transaction", "--routines", "--triggers",
                                      "--events", "--hex-blob", "--default-character-set=utf8mb4",
                                      "--result-file=" + out.string(), "--", "-shop"}));
  // Nothing of the dump passes through our memory: it goes to the file named above.
  EXPECT_TRUE(c.input.empty());
  expectPasswordFile(h, 0, "s3cr'et\\");

  // CheckDatabaseName refuses the empty name before any command runs, so the count stays at one.
  auto refused = h.mgr->DumpDatabase("", out);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("invalid database name"));
  EXPECT_EQ(h.runner.commands.size(), 1u);
}

TEST(LoadDatabase, TheClientReadsTheDumpFileItself) {
  Harness h;
  fs::path client = h.fakeMySQLClient();
  const fs::path in = h.dir.path() / "backups dir" / "shop's.sql";
  // A colon breaks none of CheckDatabaseName's rules, so "shop:restore" is accepted.
  ASSERT_TRUE(h.mgr->LoadDatabase("shop:restore", in));
  ASSERT_EQ(h.runner.commands.size(), 1u);
  const auto& c = h.runner.commands[0];
  EXPECT_EQ(c.program, client);
  // Skipping seven arguments passes the option file and the six connection arguments.
  EXPECT_EQ(std::vector<std::string>(c.args.begin() + 7, c.args.end()),
            (std::vector<std::string>{"--default-character-set=utf8mb4", "--database=shop:restore",
                                      "-e", "source " + platform::pathToGenericUtf8(in)}));
  EXPECT_TRUE(c.input.empty());
  expectPasswordFile(h, 0, "s3cr'et\\");
}

TEST(QueryMySQL, ReturnsTheRowsOrTheClientsComplaint) {
  Harness h({platform::Output{0, "wp_posts\nwp_options\n", ""},
             exitWith(1, "ERROR 1146 (42S02): Table 'shop.x' doesn't exist\n")});
  h.fakeMySQLClient();
  auto rows = h.mgr->QueryMySQL("SHOW TABLES;");
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(*rows, "wp_posts\nwp_options\n");
  // QueryMySQL adds -N and -B, which drop column headers and give tab-separated batch output, so
  // the rows come back as bare lines.
  EXPECT_EQ(std::vector<std::string>(h.runner.commands[0].args.end() - 4,
                                     h.runner.commands[0].args.end()),
            (std::vector<std::string>{"-N", "-B", "-e", "SHOW TABLES;"}));
  auto failed = h.mgr->QueryMySQL("SELECT * FROM x;");
  ASSERT_FALSE(failed);
  // The client's standard error is trimmed of its trailing newline and added after "exit status 1:
  // ".
  EXPECT_EQ(failed.error().message,
            "exit status 1: ERROR 1146 (42S02): Table 'shop.x' doesn't exist");
}
