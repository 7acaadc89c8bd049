/*
 * Tests the first-run layout functions on base directories whose names hold non-ASCII letters,
 * spaces and an apostrophe, mostly with searchPath off so that only the base directory counts. The
 * php.ini tests find the extension lines by the line that precedes them in the [PHP] section. The
 * nginx tests start from a downloaded stock configuration and follow it through replacement and
 * kept copies. The MySQL tests compare whole argument lists for each tool, platform and root case.
 * Only the tests that write files use a TempDir; the others compare computed text.
 */
#include "process/layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"
#include "text/escape.hpp"

namespace tavrik::process {
namespace {

namespace fs = std::filesystem;
using tavrik::testing::TempDir;

// The line after which php.ini names its extensions, inside the [PHP] section.
constexpr std::string_view kBeforeExtensions = "default_socket_timeout = 60\n";

// Each case pairs an extension list with the exact lines expected right after kBeforeExtensions;
// an empty list expects none, not even extension_dir. extDir goes through iniQuoted because the
// path holds a space and an apostrophe.
TEST(PhpIni, NamesTheExtensionsItIsGivenWithTheirFolder) {
  const StackPaths paths(platform::utf8ToPath("C:/Users/J\xC3\xB6rg \xC3\x96'Brien/Tavrik Server"),
                         false);
  const std::string extDir = text::iniQuoted(platform::pathToUtf8(paths.phpDir / "ext"));
  const struct {
    std::vector<std::string> extensions;
    std::string lines;
  } cases[] = {
      {{}, ""},
      {{"mysqli"}, "extension_dir = " + extDir + "\nextension=mysqli\n"},
      {{"mysqli", "pdo_mysql", "intl"},
       "extension_dir = " + extDir + "\nextension=mysqli\nextension=pdo_mysql\nextension=intl\n"},
  };
  for (const auto& c : cases) {
    auto ini = phpIniText(paths, c.extensions);
    ASSERT_TRUE(ini.has_value()) << ini.error().message;
    const size_t at = ini->find(kBeforeExtensions);
    ASSERT_NE(at, std::string::npos) << *ini;
    // Taking one character more than the expected lines also checks that a line break follows
    // them, so nothing is glued onto the last extension line; in the empty case the line right
    // after kBeforeExtensions must be blank.
    EXPECT_EQ(ini->substr(at + kBeforeExtensions.size(), c.lines.size() + 1), c.lines + "\n")
        << *ini;
    // The first "extension" anywhere in the text must be the extension_dir line, so no other
    // extension setting appears before it, and none appears at all for an empty list.
    EXPECT_EQ(ini->find("extension"),
              c.lines.empty() ? std::string::npos : at + kBeforeExtensions.size())
        << *ini;
  }
}

// Where extensions are files php.ini names (Windows), those whose file is in php/ext are loaded,
// in the order sites expect; where the system's PHP loads its own, php.ini names none.
TEST(PhpIni, FirstRunLoadsTheExtensionsWhoseFileIsThere) {
  TempDir dir("ini");
  const StackPaths paths(dir.path() / platform::utf8ToPath("J\xC3\xB6rg"), false);
  std::vector<std::string> expected;
  ASSERT_TRUE(files::makeDirs(paths.phpDir / "ext"));
  // Where phpExtensionFileName gives nothing (PHP loads its own extensions), no file is written
  // and expected stays empty, so php.ini must then name none.
  for (std::string_view name : {"intl", "mysqli", "gd"}) {
    auto file = platform::phpExtensionFileName(name);
    if (!file) continue;
    ASSERT_TRUE(files::writeFile(paths.phpDir / "ext" / platform::utf8ToPath(*file), "MZ"));
  }
  // A file with no name in kPhpExtensions must never reach php.ini.
  ASSERT_TRUE(files::writeFile(paths.phpDir / "ext" / "php_unknown.dll", "MZ"));
  // expected follows kPhpExtensions' order (mysqli, intl, gd), not the order the files were
  // written (intl, mysqli, gd).
  for (std::string_view name : kPhpExtensions)
    if (name == "mysqli" || name == "intl" || name == "gd")
      if (platform::phpExtensionFileName(name)) expected.emplace_back(name);
  ASSERT_TRUE(ensurePhpLayout(paths));
  auto written = files::readFile(paths.phpIni);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(*written, *phpIniText(paths, expected));
  EXPECT_EQ(written->find("unknown"), std::string::npos);
}

TEST(PhpIni, ExtensionFilesAreNamedAsPhpLooksForThem) {
  const auto file = platform::phpExtensionFileName("pdo_mysql");
  if (platform::programFileName("php") == "php.exe")
    EXPECT_EQ(file.value_or(""), "php_pdo_mysql.dll");
  else
    EXPECT_FALSE(file.has_value()) << *file;
}

}  // namespace
}  // namespace tavrik::process

namespace tavrik::process {
namespace {

// What an nginx download brings in conf/nginx.conf: it includes no site of ours.
constexpr std::string_view kStockNginxConf =
    "worker_processes  1;\n"
    "events {\n    worker_connections  1024;\n}\n"
    "http {\n    include       mime.types;\n"
    "    server {\n        listen       80;\n        server_name  localhost;\n    }\n}\n";

TEST(NginxLayout, ReplacesAConfigurationThatServesNoSiteAndKeepsIt) {
  TempDir dir("nginx");
  const StackPaths paths(dir.path() / platform::utf8ToPath("J\xC3\xB6rg \xC3\x96'Brien"), false);
  ASSERT_TRUE(files::makeDirs(paths.nginxConf.parent_path()));
  ASSERT_TRUE(files::writeFile(paths.nginxConf, kStockNginxConf));
  ASSERT_TRUE(ensureNginxLayout(paths));
  // The replacement must equal the main configuration for "root" when the test runs elevated and
  // for no user otherwise, the same choice ensureNginxLayout is expected to make.
  auto ours = nginxMainConfig(paths, platform::isElevated() ? "root" : "");
  ASSERT_TRUE(ours.has_value()) << ours.error().message;
  EXPECT_EQ(files::readFile(paths.nginxConf).value_or("?"), *ours);
  fs::path orig = paths.nginxConf;
  orig += ".orig";
  EXPECT_EQ(files::readFile(orig).value_or("?"), kStockNginxConf);
  EXPECT_TRUE(includesSiteConfigs(paths, *ours));

  // Ours, edited by hand, stays as it is.
  const std::string edited = *ours + "# my own line\n";
  // A hand-edited configuration that still includes the sites counts as ours and is left
  // untouched.
  ASSERT_TRUE(files::writeFile(paths.nginxConf, edited));
  ASSERT_TRUE(ensureNginxLayout(paths));
  EXPECT_EQ(files::readFile(paths.nginxConf).value_or("?"), edited);

  // A second foreign one never overwrites the first kept copy.
  ASSERT_TRUE(files::writeFile(paths.nginxConf, "events {}\n"));
  // A second foreign file is replaced again, but its copy goes to nginx.conf.orig.2 so that the
  // first kept copy in nginx.conf.orig survives.
  ASSERT_TRUE(ensureNginxLayout(paths));
  EXPECT_EQ(files::readFile(paths.nginxConf).value_or("?"), *ours);
  EXPECT_EQ(files::readFile(orig).value_or("?"), kStockNginxConf);
  fs::path second = paths.nginxConf;
  second += ".orig.2";
  EXPECT_EQ(files::readFile(second).value_or("?"), "events {}\n");
}

// Only a live include of this base directory's vhosts, with or without surrounding whitespace,
// counts; a commented-out include, the stock configuration and another directory's vhosts do not.
TEST(NginxLayout, RecognisesTheIncludeOfItsOwnSitesOnly) {
  const StackPaths paths(platform::utf8ToPath("/srv/J\xC3\xB6rg"), false);
  // The include is written with forward slashes and quotes, the form nginxMainConfig uses.
  const std::string own =
      "include \"" + platform::pathToGenericUtf8(paths.vhostsDir / "*.conf") + "\";";
  const std::pair<std::string, bool> cases[] = {
      {"http {\n    " + own + "\n}\n", true},
      {"http {\n" + own + "   \n}\n", true},
      {"http {\n    # " + own + "\n}\n", false},
      {std::string(kStockNginxConf), false},
      {"http {\n    include \"/elsewhere/vhosts/*.conf\";\n}\n", false},
  };
  for (const auto& [conf, included] : cases)
    EXPECT_EQ(includesSiteConfigs(paths, conf), included) << conf;
}

}  // namespace
}  // namespace tavrik::process

namespace tavrik::process {
namespace {

// On Windows the tool gets "--datadir" alone; on Unix it adds the option-file, authentication and
// test-database options, and "--basedir" only when the tool lies under this base directory's
// mysql/bin, not for a system tool such as /usr/bin/mariadb-install-db.
TEST(MySQLLayout, InitialisesWithTheOptionsOfTheInstallToolAtHand) {
  const StackPaths paths(platform::utf8ToPath("C:/Users/J\xC3\xB6rg/Tavrik Server"), false);
  const std::string data = platform::pathToUtf8(paths.mysqlData);
  const std::string basedir = platform::pathToUtf8(paths.mysqlDir);
  const fs::path bundled = paths.mysqlDir / "bin" / "mariadb-install-db.exe";
  const fs::path system = platform::utf8ToPath("/usr/bin/mariadb-install-db");
  const struct {
    fs::path tool;
    bool windows;
    std::vector<std::string> args;
  } cases[] = {
      {bundled, true, {"--datadir=" + data}},
      {bundled,
       false,
       {"--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=normal",
        "--skip-test-db", "--basedir=" + basedir}},
      {system,
       false,
       {"--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=normal",
        "--skip-test-db"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mysqlInstallArgs(paths, c.tool, c.windows), c.args) << platform::pathToUtf8(c.tool);
}

// "--console" comes on Windows whether or not the run is as root; on POSIX "--user=root" comes
// only as root. "--basedir" is added only for the server under mysql/bin.
TEST(MySQLLayout, AServerWithoutInstallToolInitialisesItsOwnData) {
  const StackPaths paths(platform::utf8ToPath("C:/Users/J\xC3\xB6rg \xC3\x96'Brien/Tavrik Server"),
                         false);
  const std::string data = "--datadir=" + platform::pathToUtf8(paths.mysqlData);
  const std::string basedir = "--basedir=" + platform::pathToUtf8(paths.mysqlDir);
  const fs::path bundled = paths.mysqlDir / "bin" / "mysqld.exe";
  const fs::path system = platform::utf8ToPath("/usr/sbin/mysqld");
  const struct {
    fs::path mysqld;
    bool windows, asRoot;
    std::vector<std::string> args;
  } cases[] = {
      {bundled, true, true, {"--no-defaults", "--initialize-insecure", data, basedir, "--console"}},
      {bundled,
       true,
       false,
       {"--no-defaults", "--initialize-insecure", data, basedir, "--console"}},
      {bundled,
       false,
       true,
       {"--no-defaults", "--initialize-insecure", data, basedir, "--user=root"}},
      {system, false, false, {"--no-defaults", "--initialize-insecure", data}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mysqlInitializeArgs(paths, c.mysqld, c.windows, c.asRoot), c.args)
        << platform::pathToUtf8(c.mysqld) << " windows " << c.windows << " root " << c.asRoot;
}

}  // namespace
}  // namespace tavrik::process
