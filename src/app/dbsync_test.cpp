/*
 * Tests the pure text functions of the database-settings sync. The tests cover byte-for-byte
 * preservation of a .env, appending missing keys with the file's own line ending, leaving equal
 * values alone, and passwords that envLineValue reads back intact. They also cover editing
 * wp-config.php define literals, refusing a file without the defines, and masking secrets in JSON.
 */
#include "app/dbsync.hpp"

#include <gtest/gtest.h>

namespace {

using tavrik::app::DBSettings;
using tavrik::app::DBSyncChange;
using tavrik::app::envLineValue;
using tavrik::app::syncEnvText;
using tavrik::app::syncWPConfigText;

DBSettings local(std::string password = "kwpz") {
  DBSettings db;
  db.Database = "shop";
  db.Password = std::move(password);
  return db;
}

// A trailing '+' marks an added key, so one comparison checks both order and kind.
std::vector<std::string> keys(const std::vector<DBSyncChange>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.Key + (c.Added ? "+" : ""));
  return out;
}

TEST(SyncEnvText, ChangesOnlyTheDatabaseValuesAndKeepsEveryOtherByte) {
  const std::string before =
      "APP_NAME=\"My Shop\"\r\n"
      "# database\r\n"
      "DB_CONNECTION=mysql\r\n"
      "DB_HOST=127.0.0.1\r\n"
      "DB_PORT=3306\r\n"
      "DB_DATABASE=shop\r\n"
      "export DB_USERNAME = admin   \r\n"
      "DB_PASSWORD=wrong # old one\r\n"
      "  MAIL_HOST=127.0.0.1\r\n"
      "TRAILING=no-newline";
  std::vector<DBSyncChange> changes;
  // Only DB_USERNAME and DB_PASSWORD differ. The blanks after "admin" and the " # old one" comment
  // go with the old values, while DB_CONNECTION, the indented MAIL_HOST and the unterminated last
  // line are copied unchanged.
  std::string after = syncEnvText(before, local("s3cret pass"), changes);
  EXPECT_EQ(after,
            "APP_NAME=\"My Shop\"\r\n"
            "# database\r\n"
            "DB_CONNECTION=mysql\r\n"
            "DB_HOST=127.0.0.1\r\n"
            "DB_PORT=3306\r\n"
            "DB_DATABASE=shop\r\n"
            "export DB_USERNAME = root\r\n"
            "DB_PASSWORD=\"s3cret pass\"\r\n"
            "  MAIL_HOST=127.0.0.1\r\n"
            "TRAILING=no-newline");
  EXPECT_EQ(keys(changes), (std::vector<std::string>{"DB_USERNAME", "DB_PASSWORD"}));
  EXPECT_EQ(changes[0].Old, "admin");
  EXPECT_FALSE(changes[0].Secret);
  EXPECT_EQ(changes[1].Old, "wrong");
  EXPECT_EQ(changes[1].New, "s3cret pass");
  EXPECT_TRUE(changes[1].Secret);
}

TEST(SyncEnvText, AppendsMissingKeysWithTheFilesLineEnding) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"",
       "DB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\nDB_USERNAME=root\nDB_PASSWORD=kwpz\n"},
      {"A=1\r\nDB_HOST=localhost",
       "A=1\r\nDB_HOST=127.0.0.1\r\nDB_PORT=3306\r\nDB_DATABASE=shop\r\nDB_USERNAME=root\r\n"
       "DB_PASSWORD=kwpz\r\n"},
  };
  for (const auto& c : cases) {
    std::vector<DBSyncChange> changes;
    EXPECT_EQ(syncEnvText(c.before, local(), changes), c.after) << c.before;
  }
}

TEST(SyncEnvText, AFileAlreadyInSyncIsLeftExactlyAsItIs) {
  // Quoted forms of the same values are not rewritten.
  const std::string text =
      "DB_HOST='127.0.0.1'\nDB_PORT=\"3306\"\nDB_DATABASE=shop #ours\nDB_USERNAME=root\n"
      "DB_PASSWORD=\"kw\\\"pz\"\nDB_PASSWORD_OTHER=x\n";
  std::vector<DBSyncChange> changes;
  EXPECT_EQ(syncEnvText(text, local("kw\"pz"), changes), text);
  EXPECT_TRUE(changes.empty());
}

TEST(SyncEnvText, PasswordsThatNeedQuotingReadBackUnchanged) {
  // Each value has a '#', a quote, a '$', a backslash or a leading blank. The written line must
  // read back through envLineValue as exactly that value.
  for (const std::string pw : {"a#b", "it's", "say \"hi\"", "$HOME", "back\\slash", " lead"}) {
    std::vector<DBSyncChange> changes;
    std::string text = syncEnvText("DB_PASSWORD=old\n", local(pw), changes);
    const std::string line = text.substr(0, text.find('\n'));
    ASSERT_TRUE(line.starts_with("DB_PASSWORD=")) << line;
    EXPECT_EQ(envLineValue(line.substr(12)), pw) << line;
  }
}

TEST(SyncWPConfigText, ReplacesTheValueLiteralsOfEachDefine) {
  const std::string before =
      "<?php\n"
      "define( 'DB_NAME', 'shop' );\n"
      "define(\"DB_USER\",\"admin\");\n"
      "define( 'DB_PASSWORD', 'wr\\'ong' );\n"
      "define( 'DB_HOST', 'localhost' );\n"
      "define( 'DB_CHARSET', 'utf8' );\n";
  std::vector<DBSyncChange> changes;
  auto after = syncWPConfigText(before, local("it's\\new"), changes);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after,
            "<?php\n"
            "define( 'DB_NAME', 'shop' );\n"
            "define(\"DB_USER\",'root');\n"
            "define( 'DB_PASSWORD', 'it\\'s\\\\new' );\n"
            "define( 'DB_HOST', '127.0.0.1' );\n"
            "define( 'DB_CHARSET', 'utf8' );\n");
  EXPECT_EQ(keys(changes), (std::vector<std::string>{"DB_USER", "DB_PASSWORD", "DB_HOST"}));
  // The recorded old value is unquoted, with its \' undone.
  EXPECT_EQ(changes[1].Old, "wr'ong");
}

TEST(SyncWPConfigText, RefusesAFileWithoutTheDefines) {
  std::vector<DBSyncChange> changes;
  // DB_NAME is present, so the error names DB_USER, the next define in order.
  auto r = syncWPConfigText("<?php\ndefine('DB_NAME','x');\n", local(), changes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "wp-config.php has no DB_USER define");
}

TEST(DBSyncJson, PasswordsAreMasked) {
  tavrik::app::DBSyncResult r{
      "/s/.env",
      {{"DB_PASSWORD", "wrong", "kwpz", false, true}, {"DB_HOST", "", "127.0.0.1", true, false}}};
  EXPECT_EQ(
      tavrik::app::toJson(r).dump(),
      R"({"file":"/s/.env","changes":[{"key":"DB_PASSWORD","old":"********","new":"********","added":false},)"
      R"({"key":"DB_HOST","old":"","new":"127.0.0.1","added":true}]})");
}

}  // namespace
