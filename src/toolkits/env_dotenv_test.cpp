// What the .env editor writes and reads, checked against the reader Laravel applications use:
// Debian's phpdotenv (package php-vlucas-phpdotenv), run by the real PHP.

#include "toolkits/env.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "toolkits/env_values_test.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

// phpdotenv's autoloader. SetUp fails every test in the fixture when it is absent.
const fs::path kDotenv = "/usr/share/php/Dotenv/autoload.php";

// The variables phpdotenv reads from `file`, or the reason it refused the file.
std::map<std::string, std::string> dotenvParse(const fs::path& file, std::string* refusal) {
  // Runs PHP with a one-line script: argv[1] is the autoloader and argv[2] the .env file.
  // Dotenv::parse's result is printed as JSON, and JSON_FORCE_OBJECT makes an empty result print
  // {} rather than []. A parse exception is printed as {"refused": message}.
  auto out = platform::runCommand(
      {"php",
       {"-r",
        "require $argv[1]; try { echo json_encode(Dotenv\\Dotenv::parse("
        "file_get_contents($argv[2])), JSON_FORCE_OBJECT); } catch (Exception $e) { echo "
        "json_encode(['refused' => $e->getMessage()]); }",
        kDotenv.string(), file.string()}});
  std::map<std::string, std::string> vars;
  // If the process cannot run or exits non-zero, its output or error becomes the refusal and the
  // map stays empty.
  if (!out || out->exitCode != 0) {
    *refusal = out ? out->combined() : out.error().message;
    return vars;
  }
  // Parsing without exceptions gives a discarded value on bad JSON, which the object check
  // catches.
  auto j = nlohmann::json::parse(out->out, nullptr, false);
  if (!j.is_object()) {
    *refusal = out->out;
    return vars;
  }
  if (j.contains("refused") && j["refused"].is_string()) *refusal = j["refused"];
  // Only string values are copied, so a null from phpdotenv leaves no entry.
  for (const auto& [k, v] : j.items())
    if (v.is_string()) vars[k] = v.get<std::string>();
  return vars;
}

// An empty map both when the read fails and when the file holds no entry.
std::map<std::string, std::string> ours(const fs::path& dir) {
  std::map<std::string, std::string> vars;
  auto got = toolkits::EnvManager().ReadEnv(dir.string());
  if (got && *got)
    for (const auto& v : **got) vars[v.Key] = v.Value;
  return vars;
}

class AgainstLaravelsReader : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kDotenv)) GTEST_FAIL() << "Debian's php-vlucas-phpdotenv is missing";
  }
  TempDir tmp_{"dotenv"};
  fs::path dir_ = tmp_.path();
};

// Each awkward value is saved twice: once replacing an existing line and once as an appended key.
// phpdotenv must then accept the file, and both readers must see exactly the four expected
// variables.
TEST_F(AgainstLaravelsReader, EverySavedValueReadsBackTheSame) {
  for (const std::string& value : toolkits::kAwkwardEnvValues) {
    ASSERT_TRUE(files::writeFile(dir_ / ".env", "# top\nFIRST=1\nVALUE=old\nLAST=2\n"));
    ASSERT_TRUE(
        toolkits::EnvManager().SaveEnv(dir_.string(), {{"VALUE", value}, {"ADDED", value}}));
    std::string refusal;
    const auto theirs = dotenvParse(dir_ / ".env", &refusal);
    EXPECT_EQ(refusal, "") << files::readFile(dir_ / ".env").value_or("");
    const std::map<std::string, std::string> want = {
        {"FIRST", "1"}, {"VALUE", value}, {"LAST", "2"}, {"ADDED", value}};
    EXPECT_EQ(theirs, want) << files::readFile(dir_ / ".env").value_or("");
    EXPECT_EQ(ours(dir_), want);
  }
}

// These files cover the cases where readers tend to disagree: "#" with and without a blank before
// it, every quote form, a multi-line value, empty values, blanks around "=", and CRLF lines. Our
// reading must equal phpdotenv's.
TEST_F(AgainstLaravelsReader, OurReadingOfAProjectsFileIsLaravels) {
  const std::vector<std::string> files = {
      "# Application\n"
      "APP_NAME=\"Bob's \\\"Bar\\\"\"\n"
      "APP_ENV=local\n"
      "\n"
      "DB_HOST=127.0.0.1 # local\n"
      "DB_PORT=3306#comment\n"
      "GREETING='say \"hi\"'\n"
      "PRIVATE_KEY=\"-----BEGIN KEY-----\nMIIB\\\\abc\n-----END KEY-----\"\n"
      "ESCAPED=\"tab\\there\\nnext\"\n"
      "SINGLE='one # line'\n"
      "EMPTY=\n"
      "QUOTED_EMPTY=\"\"\n"
      "SPACED = spaced\n",
      "CRLF=one\r\nNEXT=\"two\"\r\n",
  };
  for (const std::string& text : files) {
    ASSERT_TRUE(files::writeFile(dir_ / ".env", text));
    std::string refusal;
    const auto theirs = dotenvParse(dir_ / ".env", &refusal);
    ASSERT_EQ(refusal, "") << text;
    EXPECT_EQ(ours(dir_), theirs) << text;
  }
}

}  // namespace
