/*
 * Tests for EnvManager on real files in a fresh temporary directory, plus tests for categorizeKey
 * and toJson. Most tests write a .env, call ReadEnv or SaveEnv, and compare the resulting entries
 * or the file's bytes. Entry flattens an EnvVariable so that whole lists can be compared with one
 * EXPECT_EQ. Its operator== and PrintTo sit in this namespace, where gtest finds them by
 * argument-dependent lookup. SaveEnv is also tested for rejecting bad names and links, for the
 * line-length limit, for saving from several threads at once, and for leaving no temporary file
 * behind.
 */
#include "toolkits/env.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "toolkits/env_values_test.hpp"

namespace tavrik::toolkits {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// On a failed read the helper returns a marker string, so the comparison fails visibly instead of
// throwing.
std::string read(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }
// An ASSERT inside this void helper returns only from the helper; the calling test carries on.
void write(const fs::path& p, const std::string& s) { ASSERT_TRUE(files::writeFile(p, s)); }

struct Entry {
  std::string key, value, category, comment;
  bool secret;
};

// A file without entries (nullopt) and a missing file (empty list) both give an empty vector here.
// Tests that must tell the two apart check has_value directly.
std::vector<Entry> entries(const EnvList& list) {
  std::vector<Entry> out;
  if (list)
    for (const auto& v : *list) out.push_back({v.Key, v.Value, v.Category, v.Comment, v.IsSecret});
  return out;
}

bool operator==(const Entry& a, const Entry& b) {
  return a.key == b.key && a.value == b.value && a.category == b.category &&
         a.comment == b.comment && a.secret == b.secret;
}
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.key << "=" << e.value << " [" << e.category << "] #" << e.comment
      << (e.secret ? " secret}" : "}");
}

// dir_ is initialized from tmp_ because it is declared after it.
class EnvTest : public ::testing::Test {
 protected:
  TempDir tmp_{"env"};
  fs::path dir_ = tmp_.path();
  EnvManager env_;
};

// Only the comment line directly above an entry counts, trimmed: "#   second one  " gives "second
// one". A blank line clears it; a line without "=" does not. Q="'"" closes at its second quote,
// but the '"' after that is not a comment, so the value falls back to a bare read. Trimmed, that
// gives "'"", and its outer quotes match, so the value becomes '". A line with an empty key, such
// as "=orphan", is still an entry.
TEST_F(EnvTest, ReadsEntriesWithCommentsQuotesAndCategories) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Entry> want;
  };
  const std::vector<Case> cases = {
      {"second of two comments counts, trimmed",
       "# first\n#   second one  \nAPP_NAME=Shop\n",
       {{"APP_NAME", "Shop", "Application", "second one", false}}},
      {"blank line clears the comment",
       "# about db\n\nDB_HOST=127.0.0.1\n",
       {{"DB_HOST", "127.0.0.1", "Database", "", false}}},
      {"a line without = keeps the comment",
       "# mail\nnot an entry\nMAIL_PORT=1025\n",
       {{"MAIL_PORT", "1025", "Mail & SMTP", "mail", false}}},
      {"quotes are resolved; a quote closed too early keeps the text between the outer quotes",
       "APP_KEY='base64:abc'\nMAIL_FROM_NAME=\"${APP_NAME}\"\nQ=\"'\"\"\nIN=\"a \"b\" c\"\n",
       {{"APP_KEY", "base64:abc", "Application", "", true},
        {"MAIL_FROM_NAME", "${APP_NAME}", "Mail & SMTP", "", false},
        {"Q", "'\"", "General", "", false},
        {"IN", "a \"b\" c", "General", "", false}}},
      {"CRLF endings and no final line feed",
       "# c\r\nREDIS_HOST = redis \r\nAWS_SECRET=x",
       {{"REDIS_HOST", "redis", "Cache & Queue", "c", false},
        {"AWS_SECRET", "x", "Cloud & Storage", "", true}}},
      {"an export prefix and a comment after a blank are not part of the entry",
       "export VITE_URL=x # note\n=orphan\nsession_token=t\n",
       {{"VITE_URL", "x", "Frontend", "", false},
        {"", "orphan", "General", "", false},
        {"session_token", "t", "Cache & Queue", "", true}}},
  };
  for (const auto& c : cases) {
    write(dir_ / ".env", c.text);
    auto got = env_.ReadEnv(dir_.string());
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(entries(*got), c.want) << c.name;
  }
}

// No .env and no .env.example gives an empty list. A file with no assignment gives nullopt.
TEST_F(EnvTest, NoFileIsAnEmptyListAndAFileWithoutEntriesIsNull) {
  auto none = env_.ReadEnv(dir_.string());
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->has_value());
  EXPECT_TRUE((*none)->empty());

  write(dir_ / ".env", "# only a comment\n\nno equals sign\n");
  auto empty = env_.ReadEnv(dir_.string());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

// Reading falls back to .env.example. A save starts .env from nothing, so only the saved key is
// written, and the example is left untouched.
TEST_F(EnvTest, OnlyTheExampleIsReadAndASaveLeavesItAlone) {
  write(dir_ / ".env.example", "APP_ENV=local\nDB_PASSWORD=secret\n");
  auto got = env_.ReadEnv(dir_.string());
  ASSERT_TRUE(got);
  EXPECT_EQ(entries(*got), (std::vector<Entry>{{"APP_ENV", "local", "Application", "", false},
                                               {"DB_PASSWORD", "secret", "Database", "", true}}));

  ASSERT_TRUE(env_.SaveEnv(dir_.string(), {{"APP_ENV", "production"}}));
  EXPECT_EQ(read(dir_ / ".env"), "APP_ENV=production\n");
  EXPECT_EQ(read(dir_ / ".env.example"), "APP_ENV=local\nDB_PASSWORD=secret\n");
}

TEST_F(EnvTest, RemovedKeysLoseEveryLineOfTheirsAndNothingElse) {
  struct Case {
    const char* name;
    std::string before;
    std::map<std::string, std::string> values;
    std::set<std::string> remove;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"a key goes with its comment line kept", "# app\nA=1\nB=2\n", {}, {"A"}, "# app\nB=2\n"},
      {"every assignment of the key", "K=1\nX=0\nexport K=2\n", {}, {"K"}, "X=0\n"},
      {"a multi-line value goes whole",
       "KEY=\"-----BEGIN\nabc\n-----END\"\nZ=1\n",
       {},
       {"KEY"},
       "Z=1\n"},
      {"removal wins over a new value and appends nothing",
       "A=1\n",
       {{"A", "2"}, {"B", "3"}},
       {"A", "B"},
       ""},
      {"a key not in the file changes nothing", "A=1\r\n", {}, {"NOPE"}, "A=1\r\n"},
      {"keys match with their case", "DB_HOST=a\n", {}, {"db_host"}, "DB_HOST=a\n"},
  };
  for (const auto& c : cases) {
    write(dir_ / ".env", c.before);
    ASSERT_TRUE(env_.SaveEnv(dir_.string(), c.values, c.remove)) << c.name;
    EXPECT_EQ(read(dir_ / ".env"), c.after.empty() ? "\n" : c.after) << c.name;
  }
  // A bad name in the remove set fails the save before anything is written.
  write(dir_ / ".env", "A=1\n");
  auto bad = env_.SaveEnv(dir_.string(), {}, {"not a name"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "invalid variable name \"not a name\": use letters, digits, \"_\" and \".\"");
  EXPECT_EQ(read(dir_ / ".env"), "A=1\n");
}

// A changed line is rebuilt from its key and encoded value, so "  DB_HOST = x" loses its blanks.
// In the CRLF case, "B=2" had no terminator, so the rebuilt line takes the first line's "\r\n". An
// empty value is written bare, as "C=".
TEST_F(EnvTest, SaveMergesIntoTheExistingLines) {
  struct Case {
    const char* name;
    std::string before;
    std::map<std::string, std::string> values;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"replaces, keeps comments and unknown lines, appends new keys",
       "# app\nAPP_NAME=Old\n\njunk line\n  DB_HOST = x\n",
       {{"APP_NAME", "New"}, {"DB_HOST", "127.0.0.1"}, {"NEW_KEY", "v"}},
       "# app\nAPP_NAME=New\n\njunk line\nDB_HOST=127.0.0.1\nNEW_KEY=v\n"},
      {"a value that needs quoting is double-quoted with its quotes escaped",
       "A=1\nB=2\nC=3\n",
       {{"A", "two words"}, {"B", "\"already quoted\""}, {"C", ""}},
       "A=\"two words\"\nB=\"\\\"already quoted\\\"\"\nC=\n"},
      {"CRLF lines are kept and a changed last line gets the file's line ending",
       "A=1\r\n# c\r\nB=2",
       {{"B", "3"}},
       "A=1\r\n# c\r\nB=3\r\n"},
      {"an empty map rewrites the lines unchanged",
       "  # c  \nX=1   \n\n\n",
       {},
       "  # c  \nX=1   \n\n\n"},
      {"every line of a key is replaced", "K=1\nK=2\n", {{"K", "3"}}, "K=3\nK=3\n"},
      {"keys match with their case", "DB_HOST=a\n", {{"db_host", "b"}}, "DB_HOST=a\ndb_host=b\n"},
  };
  for (const auto& c : cases) {
    write(dir_ / ".env", c.before);
    ASSERT_TRUE(env_.SaveEnv(dir_.string(), c.values)) << c.name;
    EXPECT_EQ(read(dir_ / ".env"), c.after) << c.name;
  }
  // None of these saves may leave its temporary file behind.
  EXPECT_FALSE(fs::exists(dir_ / ".env.tmp"));
}

// A file as projects hold them: comments, every quoting form, a multi-line key, CRLF-free.
const char kRichEnv[] =
    "# Application\n"
    "APP_NAME=\"Bob's \\\"Bar\\\"\"\n"
    "APP_ENV=local\n"
    "\n"
    "DB_HOST=127.0.0.1 # local\n"
    "export DB_PORT=3306\n"
    "GREETING='say \"hi\"'\n"
    "PRIVATE_KEY=\"-----BEGIN KEY-----\n"
    "MIIB\\\\abc\n"
    "-----END KEY-----\"\n"
    "ESCAPED=\"tab\\there\\nnext \\${HOME}\"\n"
    "   \n"
    "MAIL_FROM_NAME=\"${APP_NAME}\"\n";

// APP_NAME takes "Application" as its comment from the line above. The source's "\\\\" puts two
// backslashes in the file, and the reader turns them into one. "\$" is not a known escape, so it
// stays as "\$".
TEST_F(EnvTest, ReadsQuotedEscapedAndMultiLineValues) {
  write(dir_ / ".env", kRichEnv);
  auto got = env_.ReadEnv(dir_.string());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(
      entries(*got),
      (std::vector<Entry>{
          {"APP_NAME", "Bob's \"Bar\"", "Application", "Application", false},
          {"APP_ENV", "local", "Application", "", false},
          {"DB_HOST", "127.0.0.1", "Database", "", false},
          {"DB_PORT", "3306", "Database", "", false},
          {"GREETING", "say \"hi\"", "General", "", false},
          {"PRIVATE_KEY", "-----BEGIN KEY-----\nMIIB\\abc\n-----END KEY-----", "General", "", true},
          {"ESCAPED", "tab\there\nnext \\${HOME}", "General", "", false},
          {"MAIL_FROM_NAME", "${APP_NAME}", "Mail & SMTP", "", false},
      }));
}

// Each case is saved twice: with only the changed values, and with every value as read plus the
// change. Both saves must produce kRichEnv with only the expected text changed. This holds because
// a line whose value equals the sent value is copied byte for byte, keeping its quoting. A
// read-back must then give every value that was sent.
TEST_F(EnvTest, ASaveKeepsEveryLineWhoseValueDidNotChange) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> values;
    std::string from, to;  // the one change expected in the file, "" for none
  };
  const std::vector<Case> cases = {
      {"every value sent back as read", {}, "", ""},
      {"a bare value keeps its comment",
       {{"DB_HOST", "localhost"}},
       "DB_HOST=127.0.0.1 # local\n",
       "DB_HOST=localhost # local\n"},
      {"an exported value stays exported",
       {{"DB_PORT", "3307"}},
       "export DB_PORT=3306\n",
       "export DB_PORT=3307\n"},
      {"a multi-line value is replaced whole",
       {{"PRIVATE_KEY", "short"}},
       "PRIVATE_KEY=\"-----BEGIN KEY-----\nMIIB\\\\abc\n-----END KEY-----\"\n",
       "PRIVATE_KEY=short\n"},
      {"a new value with quotes reads back as written",
       {{"GREETING", "say 'bye' \"now\""}},
       "GREETING='say \"hi\"'\n",
       "GREETING=\"say 'bye' \\\"now\\\"\"\n"},
  };
  for (const auto& c : cases) {
    write(dir_ / ".env", kRichEnv);
    // An older dashboard sends every variable it read; only the changed one may move.
    auto read1 = env_.ReadEnv(dir_.string());
    ASSERT_TRUE(read1 && *read1) << c.name;
    std::map<std::string, std::string> all;
    for (const auto& v : **read1) all[v.Key] = v.Value;
    for (const auto& [k, v] : c.values) all[k] = v;
    // Both maps are copied into the initializer list, so each pass starts again from a freshly
    // written file.
    for (const auto& values : {c.values, all}) {
      write(dir_ / ".env", kRichEnv);
      ASSERT_TRUE(env_.SaveEnv(dir_.string(), values)) << c.name;
      std::string want = kRichEnv;
      if (!c.from.empty()) {
        size_t at = want.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.name;
        want.replace(at, c.from.size(), c.to);
      }
      EXPECT_EQ(read(dir_ / ".env"), want) << c.name;
      auto back = env_.ReadEnv(dir_.string());
      ASSERT_TRUE(back && *back) << c.name;
      for (const auto& v : **back) EXPECT_EQ(v.Value, all.at(v.Key)) << c.name << ": " << v.Key;
    }
  }
}

// ADDED is new to the file, so it is appended after LAST. VALUE keeps its place between FIRST and
// LAST.
TEST_F(EnvTest, AnyValueReadsBackAsExactlyOneVariable) {
  for (const std::string& value : kAwkwardEnvValues) {
    write(dir_ / ".env", "# top\nFIRST=1\nVALUE=old\nLAST=2\n");
    ASSERT_TRUE(env_.SaveEnv(dir_.string(), {{"VALUE", value}, {"ADDED", value}})) << value;
    auto got = env_.ReadEnv(dir_.string());
    ASSERT_TRUE(got && *got) << value;
    std::vector<std::pair<std::string, std::string>> kv;
    for (const auto& v : **got) kv.emplace_back(v.Key, v.Value);
    EXPECT_EQ(kv, (std::vector<std::pair<std::string, std::string>>{
                      {"FIRST", "1"}, {"VALUE", value}, {"LAST", "2"}, {"ADDED", value}}))
        << read(dir_ / ".env");
  }
}

// One invalid key fails the whole save, even though A is valid; "export A" fails because of its
// blank. Names made of lower-case letters, "." and digits pass, and are appended as given.
TEST_F(EnvTest, AKeyThatIsNoNameIsRefusedAndNothingIsWritten) {
  for (const std::string key : {"A B", "A=B", "A\nB", "#A", "A\"", "", "export A"}) {
    write(dir_ / ".env", "A=1\n");
    auto st = env_.SaveEnv(dir_.string(), {{"A", "2"}, {key, "x"}});
    ASSERT_FALSE(st) << key;
    EXPECT_EQ(st.error().message,
              "invalid variable name \"" + key + "\": use letters, digits, \"_\" and \".\"");
    EXPECT_EQ(read(dir_ / ".env"), "A=1\n");
  }
  ASSERT_TRUE(env_.SaveEnv(dir_.string(), {{"app.name_2", "x"}}));
  EXPECT_EQ(read(dir_ / ".env"), "A=1\napp.name_2=x\n");
}

// Three links are tried: the temporary file pointing at an existing file, a temporary file
// pointing at nothing, and .env itself. Each save must fail with a message naming the link, leave
// the target untouched, and create nothing. The test is skipped where links cannot be made.
TEST_F(EnvTest, ASaveNeverWritesThroughALink) {
  const fs::path outside = tmp_.path() / "outside";
  fs::create_directories(outside);
  const fs::path site = dir_ / "site";
  fs::create_directories(site);
  struct Case {
    const char* name;
    const char* link;  // below the site
    fs::path points;
  };
  const std::vector<Case> cases = {
      {"temporary file", ".env.tmp", outside / "victim"},
      {"dangling temporary file", ".env.tmp", outside / "created"},
      {"the file itself", ".env", outside / "victim"},
  };
  for (const auto& c : cases) {
    write(outside / "victim", "precious\n");
    write(site / ".env", "A=1\n");
    if (std::string(c.link) == ".env") fs::remove(site / ".env");
    std::error_code ec;
    fs::create_symlink(c.points, site / c.link, ec);
    if (ec) GTEST_SKIP() << "no links here: " << ec.message();
    auto st = env_.SaveEnv(site.string(), {{"A", "2"}});
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, "refusing to write through the link " + (site / c.link).string())
        << c.name;
    EXPECT_EQ(read(outside / "victim"), "precious\n") << c.name;
    EXPECT_FALSE(fs::exists(outside / "created")) << c.name;
    fs::remove(site / c.link);
  }
  // A temporary file left by a run that stopped half-way is replaced.
  write(site / ".env", "A=1\n");
  // A plain temporary file left behind by an earlier run does not block the save; it is replaced.
  write(site / ".env.tmp", "half");
  ASSERT_TRUE(env_.SaveEnv(site.string(), {{"A", "2"}}));
  EXPECT_EQ(read(site / ".env"), "A=2\n");
  EXPECT_FALSE(fs::exists(site / ".env.tmp"));
}

TEST_F(EnvTest, SavingAnEmptyMapWithoutAFileWritesOneLineFeed) {
  // With no file and nothing to save, the file written holds one line feed. Its mode must equal
  // that of a file written with 0644.
  ASSERT_TRUE(env_.SaveEnv(dir_.string(), {}));
  EXPECT_EQ(read(dir_ / ".env"), "\n");
  // The mode of an ordinary file, as this platform shows it (0644 on POSIX).
  ASSERT_TRUE(files::writeFile(dir_ / "plain", "", fs::perms(0644)));
  EXPECT_EQ(fs::status(dir_ / ".env").permissions(), fs::status(dir_ / "plain").permissions());
}

TEST_F(EnvTest, ALineOverTheBufferFailsTheReadAndTheSaveKeepsTheFile) {
  // "A=" plus 65,533 bytes makes 65,535 bytes of text, one under kEnvMaxLine, so it passes. In
  // tooLong, "A=" plus 65,534 bytes is 65,536 bytes of text and fails. A save then returns the
  // same read error and leaves the file as it was.
  const std::string fits = "A=" + std::string(kEnvMaxLine - 3, 'x') + "\n";  // 65,536 bytes
  write(dir_ / ".env", fits + "B=1\n");
  auto ok = env_.ReadEnv(dir_.string());
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)->size(), 2u);

  const std::string tooLong = "FIRST=1\nA=" + std::string(kEnvMaxLine - 2, 'x') + "\nLAST=2\n";
  write(dir_ / ".env", tooLong);
  auto bad = env_.ReadEnv(dir_.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "read " + (dir_ / ".env").string() + ": line too long");

  auto st = env_.SaveEnv(dir_.string(), {{"FIRST", "9"}});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, bad.error().message);
  EXPECT_EQ(read(dir_ / ".env"), tooLong);
}

// Each of 16 threads adds its own key. Every key must end up in the file, with the comment still
// first, so no save may overwrite another's read-modify-write.
TEST_F(EnvTest, ConcurrentSavesOfOneFileLoseNoKey) {
  write(dir_ / ".env", "# keep me\n");
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(env_.SaveEnv(dir_.string(), {{"KEY_" + std::to_string(i), "v"}}));
    });
  for (auto& t : threads) t.join();
  const std::string text = read(dir_ / ".env");
  EXPECT_TRUE(text.starts_with("# keep me\n")) << text;
  for (int i = 0; i < 16; ++i)
    EXPECT_NE(text.find("KEY_" + std::to_string(i) + "=v\n"), std::string::npos) << text;
}

// The key is upper-cased before prefix matching, so "app_debug" is Application. "APPLE" and "DBX"
// lack the underscore and fall to General, as does "".
TEST(CategorizeKeyTest, FirstMatchingPrefixInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"APP_URL", "Application"},
      {"app_debug", "Application"},
      {"DB_DATABASE", "Database"},
      {"MAIL_HOST", "Mail & SMTP"},
      {"QUEUE_CONNECTION", "Cache & Queue"},
      {"SESSION_DRIVER", "Cache & Queue"},
      {"CACHE_STORE", "Cache & Queue"},
      {"S3_BUCKET", "Cloud & Storage"},
      {"MIX_URL", "Frontend"},
      {"APPLE", "General"},
      {"", "General"},
      {"DBX", "General"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(categorizeKey(key), want) << key;
}

// ordered_json keeps insertion order, so the dump is fixed. Only an empty comment drops its key.
TEST(EnvJsonTest, CommentIsLeftOutWhenEmpty) {
  EXPECT_EQ(toJson(EnvVariable{"APP_KEY", "k", "Application", "", true}).dump(),
            R"({"key":"APP_KEY","value":"k","category":"Application","is_secret":true})");
  EXPECT_EQ(toJson(EnvVariable{"A", "", "General", "note", false}).dump(),
            R"({"key":"A","value":"","category":"General","comment":"note","is_secret":false})");
}

}  // namespace
}  // namespace tavrik::toolkits
