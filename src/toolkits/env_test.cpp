#include "toolkits/env.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::toolkits {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }
void write(const fs::path& p, const std::string& s) { ASSERT_TRUE(files::writeFile(p, s)); }

struct Entry {
  std::string key, value, category, comment;
  bool secret;
};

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

class EnvTest : public ::testing::Test {
 protected:
  TempDir tmp_{"env"};
  fs::path dir_ = tmp_.path();
  EnvManager env_;
};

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
      {"quotes are stripped, inner quotes stay",
       "APP_KEY='base64:abc'\nMAIL_FROM_NAME=\"${APP_NAME}\"\nQ=\"'\"\"\nIN=\"a \"b\" c\"\n",
       {{"APP_KEY", "base64:abc", "Application", "", true},
        {"MAIL_FROM_NAME", "${APP_NAME}", "Mail & SMTP", "", false},
        {"Q", "", "General", "", false},
        {"IN", "a \"b\" c", "General", "", false}}},
      {"CRLF endings and no final line feed",
       "# c\r\nREDIS_HOST = redis \r\nAWS_SECRET=x",
       {{"REDIS_HOST", "redis", "Cache & Queue", "c", false},
        {"AWS_SECRET", "x", "Cloud & Storage", "", true}}},
      {"nothing else is interpreted",
       "export VITE_URL=x # note\n=orphan\nsession_token=t\n",
       {{"export VITE_URL", "x # note", "General", "", false},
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
      {"a value with a space is quoted unless it starts with a double quote",
       "A=1\nB=2\nC=3\n",
       {{"A", "two words"}, {"B", "\"already quoted\""}, {"C", ""}},
       "A=\"two words\"\nB=\"already quoted\"\nC=\n"},
      {"CRLF becomes LF and a final line feed is added",
       "A=1\r\n# c\r\nB=2",
       {{"B", "3"}},
       "A=1\n# c\nB=3\n"},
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
  EXPECT_FALSE(fs::exists(dir_ / ".env.tmp"));
}

TEST_F(EnvTest, SavingAnEmptyMapWithoutAFileWritesOneLineFeed) {
  ASSERT_TRUE(env_.SaveEnv(dir_.string(), {}));
  EXPECT_EQ(read(dir_ / ".env"), "\n");
  // The mode of an ordinary file, as this platform shows it (0644 on POSIX).
  ASSERT_TRUE(files::writeFile(dir_ / "plain", "", fs::perms(0644)));
  EXPECT_EQ(fs::status(dir_ / ".env").permissions(), fs::status(dir_ / "plain").permissions());
}

TEST_F(EnvTest, ALineOverTheBufferFailsTheReadAndTheSaveKeepsTheFile) {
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

TEST(EnvJsonTest, CommentIsLeftOutWhenEmpty) {
  EXPECT_EQ(toJson(EnvVariable{"APP_KEY", "k", "Application", "", true}).dump(),
            R"({"key":"APP_KEY","value":"k","category":"Application","is_secret":true})");
  EXPECT_EQ(toJson(EnvVariable{"A", "", "General", "note", false}).dump(),
            R"({"key":"A","value":"","category":"General","comment":"note","is_secret":false})");
}

}  // namespace
}  // namespace tavrik::toolkits
