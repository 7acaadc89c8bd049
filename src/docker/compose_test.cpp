// What docker-compose makes of the generated files (needs docker-compose and Python's YAML reader,
// so it runs where scripts/setup.sh installs them).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "core/strings.hpp"
#include "docker/generator.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  if (rc) *rc = status;
  return out;
}

// What docker-compose reads from the file: its normalised configuration, then the given values
// of its services (Python subscripts of the services, '["db"]["container_name"]'), through
// Python's YAML reader. docker-compose writes "$" as "$$" in its output, as in its input.
std::vector<std::string> composeValues(const fs::path& dir, const std::vector<std::string>& keys) {
  int rc = 0;
  std::string config = run("cd '" + dir.string() + "' && docker-compose config 2>&1", &rc);
  EXPECT_EQ(rc, 0) << config;
  ::setenv("TAVRIK_TEST_CONFIG", config.c_str(), 1);
  std::string values;
  for (const auto& key : keys) values += "s" + key + ", ";
  values =
      run("python3 -c 'import os, yaml; s = yaml.safe_load(os.environ[\"TAVRIK_TEST_CONFIG\"])"
          "[\"services\"]; print(" +
          values + "sep=\"\\0\", end=\"\")'");
  ::unsetenv("TAVRIK_TEST_CONFIG");
  return strings::split(values, '\0');
}

std::vector<std::string> composePasswords(const fs::path& dir) {
  return composeValues(dir, {"[\"app\"][\"environment\"][\"DB_PASSWORD\"]",
                             "[\"db\"][\"environment\"][\"MYSQL_PASSWORD\"]",
                             "[\"db\"][\"environment\"][\"MYSQL_ROOT_PASSWORD\"]"});
}

TEST(DockerGenerator, ComposeAcceptsTheFileAndReadsPasswordsBackUnchanged) {
  ASSERT_FALSE(platform::lookPath("docker-compose").empty()) << "scripts/setup.sh installs it";
  // Database password, root password: plain ones, then ones YAML or compose would misread.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pladon", "kwpz"}, {"pa$word: #x", "yes"}, {"'q\"\nx", "-dash"}};
  for (const auto& [db, root] : cases) {
    TempDir tmp("docker-compose");
    domain::Site site{.Name = "shop", .Path = tmp.path().string(), .PHPVersion = "8.3"};
    ASSERT_TRUE(docker::Generator(root, db).Generate(site));
    const std::string dbRead = strings::replaceAll(db, "$", "$$");
    const std::string rootRead = strings::replaceAll(root, "$", "$$");
    EXPECT_EQ(composePasswords(tmp.path()), (std::vector<std::string>{dbRead, dbRead, rootRead}))
        << db << " " << root;
  }
}

// A site name that YAML or compose would misread as it stands reads back unchanged too.
TEST(DockerGenerator, ComposeReadsAnUnusualSiteNameBackUnchanged) {
  ASSERT_FALSE(platform::lookPath("docker-compose").empty()) << "scripts/setup.sh installs it";
  for (const std::string name : {"my shop: #1", "pa$word", "yes"}) {
    TempDir tmp("docker-compose");
    domain::Site site{.Name = name, .Path = tmp.path().string(), .PHPVersion = "8.3"};
    ASSERT_TRUE(docker::Generator("root", "pw").Generate(site));
    const auto values = composeValues(tmp.path(), {"[\"app\"][\"environment\"][\"DB_DATABASE\"]",
                                                   "[\"db\"][\"environment\"][\"MYSQL_DATABASE\"]",
                                                   "[\"db\"][\"container_name\"]"});
    const std::string read = strings::replaceAll(name, "$", "$$");
    EXPECT_EQ(values, (std::vector<std::string>{read, read, read + "_db"})) << name;
  }
}

}  // namespace
