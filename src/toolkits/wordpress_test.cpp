/*
 * Tests WordPressToolkit's plugin listing, WP-CLI download, niche bootstrap and niche lookup
 * tables against throwaway folders made by TempDir. The plugin tests build a site's
 * wp-content/plugins folder and check what ListPlugins returns, in what order and with which
 * defaults. The download tests run a local HTTPS server and export its CA file through
 * TAVRIK_CA_BUNDLE before any toolkit is built. The niche tests place a shell script at
 * base/php/php that the toolkit runs, as the recorded calls show; it appends each command line to
 * the file named by CALLS, so the tests compare exact WP-CLI invocations.
 */
#include "toolkits/wordpress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "net/testing/https_fixture.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::toolkits {
namespace {

namespace fs = std::filesystem;
using net::testing::HttpsFixture;
using net::testing::Route;
using testing::TempDir;

// Path the HTTPS fixture serves the phar under; each download test hands the toolkit
// fx_->url(kPharPath) and counts requests to it.
constexpr char kPharPath[] = "/wp-cli/builds/gh-pages/phar/wp-cli.phar";
// The system's packaged plugins, copied into the test site; the first test stops with a message
// when this folder is absent.
const fs::path kDebianPlugins = "/usr/share/wordpress/wp-content/plugins";

// Yields "<unreadable>" on failure, so a comparison with it fails and shows that text instead of
// stopping the test.
std::string read(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }
// Parent folders are made first, so callers can write at any depth; mode defaults to 0644 and the
// niche script is written 0755.
void write(const fs::path& p, const std::string& s, unsigned mode = 0644) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(files::writeFile(p, s, fs::perms(mode)));
}

// Splits on line feeds and drops nothing but a final empty piece: "a\nb\n" gives {"a","b"},
// "a\n\nb" gives {"a","","b"}, and "" gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Turns line feeds into '|' to match how the recording script logs arguments (tr '\n' '|'), so
// expected command lines built from page content compare equal.
std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', '|');
  return s;
}

class PluginsTest : public ::testing::Test {
 protected:
  // Declared before site_ and plugins_ because members are initialised in declaration order and
  // both paths are built from tmp_.
  TempDir tmp_{"wpplugins"};
  fs::path site_ = tmp_.path() / "site";
  fs::path plugins_ = site_ / "wp-content" / "plugins";
  WordPressToolkit tk_{tmp_.path().string(), "", ""};
};

// The four results follow the entry names akismet, hello.php, late, pair, not the plugin names.
// notes.txt (not PHP), headless (main.php has no header, and sub/deep.php is not searched) and
// pair/b.php add nothing.
TEST_F(PluginsTest, ListsDebiansPluginsAndTheEdgeCasesInNameOrder) {
  ASSERT_TRUE(fs::is_directory(kDebianPlugins)) << "Debian's wordpress package is missing";
  fs::create_directories(plugins_);
  fs::copy(kDebianPlugins, plugins_, fs::copy_options::recursive);
  // A single file; a file that is not PHP; a folder whose files lack the header; a folder with
  // two headed files (the first in name order wins) and one with the header past 8 KiB.
  write(plugins_ / "hello.php",
        "<?php\n/*\n * plugin name:   Hello Dolly  \n * VERSION: 1.7.2\n"
        " * Description:\n *   spans a line\n */\n");
  write(plugins_ / "notes.txt", "Plugin Name: Not PHP\n");
  write(plugins_ / "headless" / "main.php", "<?php // no header here\n");
  write(plugins_ / "headless" / "sub" / "deep.php", "<?php /* Plugin Name: Too Deep */\n");
  write(plugins_ / "pair" / "b.php", "<?php /* Plugin Name: Second */\n");
  write(plugins_ / "pair" / "a.php", "<?php /* Plugin Name: First\nAuthor: Ann\n*/\n");
  // "<?php\n" is 6 bytes, so the comment opens at byte 8206, past the first 8192, and the header
  // is never seen.
  write(plugins_ / "late" / "late.php",
        "<?php\n" + std::string(8200, ' ') + "/* Plugin Name: Late\nVersion: 9 */\n");

  auto got = tk_.ListPlugins(site_.string());
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->has_value());
  std::vector<nlohmann::ordered_json> list;
  for (const auto& p : **got) list.push_back(toJson(p));
  // On a wrong count the whole list is printed, one key per line, to show what was picked up.
  ASSERT_EQ(list.size(), 4u) << nlohmann::ordered_json(list).dump(1);

  EXPECT_EQ(list[0]["name"], "Akismet Anti-Spam");
  EXPECT_EQ(list[0]["slug"], "akismet");
  EXPECT_EQ(list[0]["version"], "5.0.2");
  EXPECT_EQ(list[0]["author"], "Automattic");
  EXPECT_TRUE(list[0]["description"].get<std::string>().starts_with("Used by millions"));
  EXPECT_EQ(list[0]["path"], (plugins_ / "akismet" / "akismet.php").string());

  // Keys match whatever their case and values are trimmed; the empty Description takes the next
  // line's text, star included; the missing Author falls back to "WordPress Community".
  EXPECT_EQ(list[1], nlohmann::ordered_json::parse(
                         R"({"name":"Hello Dolly","slug":"hello","version":"1.7.2",
                             "author":"WordPress Community","description":"*   spans a line",
                             "is_active":true,"path":")" +
                         (plugins_ / "hello.php").string() + "\"}"));
  // With its header out of reach, the folder name serves as the name and the version falls back to
  // 1.0.0.
  EXPECT_EQ(list[2]["name"], "late");
  EXPECT_EQ(list[2]["version"], "1.0.0");
  EXPECT_EQ(list[2]["path"], (plugins_ / "late" / "late.php").string());
  // Both pair files have a header; a.php comes first by name, so "Second" from b.php is ignored.
  EXPECT_EQ(list[3]["name"], "First");
  EXPECT_EQ(list[3]["author"], "Ann");
  EXPECT_EQ(list[3]["path"], (plugins_ / "pair" / "a.php").string());
  for (const auto& p : list) EXPECT_EQ(p["is_active"], true);
}

// Opening a FIFO for reading blocks until a writer appears. folder/a.php is a pipe that sorts
// before the real b.php, so a lister that opened files in name order would hang on it before
// reaching b.php.
TEST_F(PluginsTest, NamedPipesAreSkippedWithoutWaitingOnThem) {
  write(plugins_ / "real.php", "<?php /* Plugin Name: Real\n*/\n");
  write(plugins_ / "folder" / "b.php", "<?php /* Plugin Name: Behind The Pipe\n*/\n");
  const std::vector<fs::path> pipes = {plugins_ / "stuck.php", plugins_ / "folder" / "a.php"};
  for (const auto& p : pipes) ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;

  // Runs on its own thread so that a hang shows up as a timeout of the 20-second wait, not as a
  // stuck test run.
  auto listing = std::async(std::launch::async, [&] { return tk_.ListPlugins(site_.string()); });
  if (listing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let a reader stuck on a pipe go, so that the failure is reported rather than hung.
    for (const auto& p : pipes) ::close(::open(p.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the plugin list waited on a named pipe";
  }
  auto got = listing.get();
  ASSERT_TRUE(got && *got) << (got ? "null" : got.error().message);
  std::vector<std::string> names;
  // Expected order: folder sorts before real.php.
  for (const auto& p : **got) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Behind The Pipe", "Real"}));
}

// Neither a missing plugins folder nor one holding only a headerless index.php is an error: both
// give a successful result with an empty optional.
TEST_F(PluginsTest, NoPluginDirectoryOrNoPluginIsNull) {
  auto missing = tk_.ListPlugins(site_.string());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  write(plugins_ / "index.php", "<?php // Silence is golden.\n");
  auto onlyIndex = tk_.ListPlugins(site_.string());
  ASSERT_TRUE(onlyIndex);
  EXPECT_FALSE(onlyIndex->has_value());
}

// With nothing to read, the name is the second argument as given, the slug is that name without
// ".php", and the remaining fields take their defaults.
TEST(PluginHeaderTest, AnUnreadableFileGivesTheDefaults) {
  WPPluginInfo p = parsePluginHeader("/nonexistent/x.php", "x.php");
  EXPECT_EQ(toJson(p).dump(),
            R"({"name":"x.php","slug":"x","version":"1.0.0","author":"WordPress Community",)"
            R"("description":"","is_active":true,"path":"/nonexistent/x.php"})");
}

// Each test starts its own HTTPS fixture; the environment variable points the toolkit at the
// fixture's CA file and is removed again in TearDown.
class WPCLIDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fx = HttpsFixture::Start();
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
    ::setenv("TAVRIK_CA_BUNDLE", fx_->caFile().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TAVRIK_CA_BUNDLE"); }
  WordPressToolkit toolkit(const std::string& url) {
    // Base is the temporary folder and the password "pw"; the phar is expected at
    // base/bin/wp-cli.phar, which phar_ names.
    return WordPressToolkit(tmp_.path().string(), url, "pw");
  }

  TempDir tmp_{"wpcli"};
  fs::path phar_ = tmp_.path() / "bin" / "wp-cli.phar";
  std::unique_ptr<HttpsFixture> fx_;
};

// A 1,000,000-byte file in place is replaced by a download, while a 1,000,001-byte one is reused
// without a request, so the size boundary lies between the two.
TEST_F(WPCLIDownloadTest, ASmallPharIsFetchedAgainAndALargerOneReused) {
  const std::string fresh(1200000, 'n');
  fx_->Handle(kPharPath, Route{.body = fresh});
  auto tk = toolkit(fx_->url(kPharPath));

  write(phar_, std::string(1000000, 'o'));
  auto got = tk.ensureWPCLI();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, phar_.string());
  EXPECT_EQ(fx_->requests(kPharPath), 1);
  EXPECT_EQ(read(phar_), fresh);
  // The downloaded phar is left with mode 0755.
  EXPECT_EQ(fs::status(phar_).permissions() & fs::perms::all, fs::perms(0755));

  write(phar_, std::string(1000001, 'k'));
  ASSERT_TRUE(tk.ensureWPCLI());
  EXPECT_EQ(fx_->requests(kPharPath), 1);
  EXPECT_EQ(fs::file_size(phar_), 1000001u);
}

// A 404 status, a plain http address refused before any connection, and a stopped server each
// fail, the last carrying the underlying cause.
TEST_F(WPCLIDownloadTest, FailuresLeaveNoFile) {
  fx_->Handle(kPharPath, Route{.status = 404, .body = "missing"});
  auto notFound = toolkit(fx_->url(kPharPath)).ensureWPCLI();
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().message, "ensure wp-cli: bad status 404 Not Found");

  auto plain = toolkit("http://127.0.0.1/wp-cli.phar").ensureWPCLI();
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "ensure wp-cli download: refusing non-https address \"http://127.0.0.1/wp-cli.phar\"");

  const std::string url = fx_->url(kPharPath);
  fx_->Stop();
  auto refused = toolkit(url).ensureWPCLI();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("ensure wp-cli download: "))
      << refused.error().message;
  ASSERT_TRUE(refused.error().cause);

  // is_empty requires bin to exist, so this checks that after all three failures the folder holds
  // no file.
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "bin"));
}

// A stand-in for PHP that records every run (arguments and standard input) and answers as WP-CLI
// would (line feeds inside arguments recorded as "|"), steered by variables: INSTALLED=1 makes
// "core is-installed" succeed, INSTALL_EXIT the exit status of "core install"; "post create" prints
// increasing ids. With the data file of the fallback script as second argument it records the file
// and its mode, and prints RESULT.
class NicheTest : public ::testing::Test {
 protected:
  // The first case looks at $4 $5 because the toolkit passes phar, --path and --allow-root before
  // the WP-CLI words. post create keeps a counter starting at 10 and prints it padded with spaces,
  // so pages get 10, 11, 12, … and the toolkit must trim the --porcelain output.
  void SetUp() override {
    write(base_ / "php" / "php",
          "#!/bin/sh\n"
          "{ printf '%s' \"$*\" | tr '\\n' '|'; echo; } >> \"$CALLS\"\n"
          "case \"$4 $5\" in\n"
          "  'core is-installed') [ \"$INSTALLED\" = 1 ]; exit $? ;;\n"
          "  'core install') cat >> \"$CALLS.stdin\"; echo 'install output'; "
          "exit ${INSTALL_EXIT:-0} ;;\n"
          "  'post create') n=$(cat \"$CALLS.id\" 2>/dev/null || echo 10); echo $((n+1)) > "
          "\"$CALLS.id\"; echo \" $n \"; exit 0 ;;\n"
          "esac\n"
          "case \"$1\" in *tavrik-wp-niche-script-*)\n"
          "  stat -c %a \"$2\" > \"$CALLS.mode\"; cp \"$2\" \"$CALLS.data\"; printf \"$RESULT\"; "
          "exit ${SCRIPT_EXIT:-0} ;;\n"
          "esac\n",
          0755);
    fs::create_directories(site_);
    ::setenv("CALLS", (tmp_.path() / "calls").c_str(), 1);
    // The environment is shared by the whole process, so steering variables set by an earlier test
    // are cleared here.
    for (const char* v : {"INSTALLED", "INSTALL_EXIT", "RESULT", "SCRIPT_EXIT"}) ::unsetenv(v);
  }
  // A phar of 1,000,001 bytes is one the download test shows being reused, so ensureWPCLI never
  // contacts the toolkit's URL.
  void usePhar() { write(base_ / "bin" / "wp-cli.phar", std::string(1000001, 'p')); }
  std::vector<std::string> calls() { return lines(read(tmp_.path() / "calls")); }
  // Rebuilds a recorded line: the script logs "$*", the arguments joined by single spaces after
  // the php program itself.
  std::string wpcli(const std::string& args) {
    return (base_ / "bin" / "wp-cli.phar").string() + " --path=" + site_.string() +
           " --allow-root " + args;
  }

  TempDir tmp_{"wpniche"};
  fs::path base_ = tmp_.path() / "base";
  fs::path site_ = tmp_.path() / "site";
  // The password holds a space and the tests search every recorded line and the data for "s3cret",
  // so it must reach WP-CLI or the script by standard input or data file only.
  WordPressToolkit tk_{base_.string(), "https://127.0.0.1:9/wp-cli.phar", "s3cret pw"};
};

// INSTALLED is unset, so is-installed fails and core install runs; the admin email host comes from
// the URL. Pages pricing, contact and about take ids 10 to 12, and the Home page made afterwards
// takes 13, which becomes page_on_front.
TEST_F(NicheTest, InstallsThenThemesPagesFrontPagePermalinksAndPlugins) {
  usePhar();
  ASSERT_TRUE(tk_.BootstrapNiche(site_.string(), "wp-saas", "Cafe", "http://cafe.test"));
  const std::vector<std::string> want = {
      wpcli("core is-installed"),
      wpcli("core install --url=http://cafe.test --title=Cafe --admin_user=admin "
            "--prompt=admin_password --admin_email=admin@cafe.test --skip-email"),
      wpcli("theme activate tavrik-saas"),
      wpcli("post create --post_type=page --post_status=publish --post_title=Pricing "
            "--post_name=pricing --post_content=" +
            oneLine(nichePages("wp-saas")[0].Content) + " --porcelain"),
  };
  std::vector<std::string> got = calls();
  ASSERT_GE(got.size(), 4u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
  // The password went to standard input only.
  EXPECT_EQ(read(tmp_.path() / "calls.stdin"), "s3cret pw\n");
  for (const auto& c : got) EXPECT_EQ(c.find("s3cret"), std::string::npos) << c;
  // No page is "home": a Home page is made after the three pages and becomes the front page.
  const std::vector<std::string> tail(got.end() - 6, got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      wpcli("post create --post_type=page --post_status=publish --post_title=Home "
                            "--post_name=home --porcelain"),
                      wpcli("option update show_on_front page"),
                      wpcli("option update page_on_front 13"),
                      wpcli("rewrite structure /%postname%/ --hard"),
                      wpcli("plugin install contact-form-7 --activate"),
                      wpcli("plugin install wpforms-lite --activate"),
                  }));
  // 4 checked opening calls, 2 more page creations (contact and about), then the 6 tail calls: 12
  // in all.
  EXPECT_EQ(got.size(), 4u + 2u + 6u);
}

// Nine calls: is-installed, theme, the about and contact pages, Home, two options, rewrite and a
// single plugin; core install never runs. A URL without a scheme ("blog.test") is accepted.
TEST_F(NicheTest, AnInstalledSiteKeepsItsAdministratorAndAnUnknownTemplateGetsTheDefaults) {
  usePhar();
  ::setenv("INSTALLED", "1", 1);
  ASSERT_TRUE(tk_.BootstrapNiche(site_.string(), "blog", "Blog", "blog.test"));
  std::vector<std::string> got = calls();
  ASSERT_EQ(got.size(), 1u + 1u + 2u + 1u + 2u + 1u + 1u);
  EXPECT_EQ(got[0], wpcli("core is-installed"));
  EXPECT_EQ(got[1], wpcli("theme activate tavrik-blog"));
  EXPECT_NE(got[2].find("--post_name=about "), std::string::npos);
  EXPECT_NE(got[3].find("--post_name=contact "), std::string::npos);
  EXPECT_EQ(got.back(), wpcli("plugin install contact-form-7 --activate"));
}

TEST_F(NicheTest, AFailedInstallEndsTheBootstrap) {
  usePhar();
  ::setenv("INSTALL_EXIT", "1", 1);
  auto st = tk_.BootstrapNiche(site_.string(), "wp-hotel", "Inn", "https://inn.test");
  ASSERT_FALSE(st);
  // The message joins the install output, whose line feed is kept, with the exit status through "
  // | ".
  EXPECT_EQ(st.error().message, "wp core install failed: install output\n | exit status 1");
  std::vector<std::string> got = calls();
  ASSERT_EQ(got.size(), 2u);
  // With the install failing at exit 1, only is-installed and core install ran; the email host is
  // taken from an https URL as well.
  EXPECT_NE(got[1].find("--admin_email=admin@inn.test "), std::string::npos);
}

// Without usePhar there is no phar, so php runs once with the fallback script and its JSON data
// file, which is written with mode 600. The four restaurant pages contain no home page; the
// fallback script makes one itself.
TEST_F(NicheTest, WithoutWPCLITheSitesOwnWordPressGetsTheStepsAsData) {
  ::setenv("RESULT", "wordpress: installed\\npage menu: 5\\ndone\\n", 1);
  ASSERT_TRUE(tk_.BootstrapNiche(site_.string(), "wp-restaurant", "Bistro", "http://bistro.test"));
  std::vector<std::string> got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(read(tmp_.path() / "calls.mode"), "600\n");
  auto data = nlohmann::json::parse(read(tmp_.path() / "calls.data"));
  EXPECT_EQ(data["site_dir"], site_.string());
  EXPECT_EQ(data["url"], "http://bistro.test");
  EXPECT_EQ(data["title"], "Bistro");
  EXPECT_EQ(data["admin_user"], "admin");
  EXPECT_EQ(data["admin_password"], "s3cret pw");
  EXPECT_EQ(data["admin_email"], "admin@bistro.test");
  EXPECT_EQ(data["theme"], "tavrik-restaurant");
  EXPECT_EQ(data["permalink_structure"], "/%postname%/");
  ASSERT_EQ(data["pages"].size(), 4u);
  EXPECT_EQ(data["pages"][0]["slug"], "menu");
  EXPECT_EQ(data["pages"][0]["title"], "The Menu");
  EXPECT_EQ(data["plugins"],
            nlohmann::json::parse(R"(["contact-form-7","restaurant-reservations"])"));
  // Neither the script nor its data stays behind, and the password is on no command line.
  const std::string args = got[0];
  EXPECT_EQ(args.find("s3cret"), std::string::npos);
  // The two words of the recorded call are the script path and the data path; neither file may
  // remain after the run.
  for (const auto& word : {args.substr(0, args.find(' ')), args.substr(args.find(' ') + 1)})
    EXPECT_FALSE(fs::exists(word)) << word;
}

// Exit status 3 with "install failed" output is returned as an error built from that output. A
// later run whose output says the site was already installed succeeds despite exit status 255 and
// a fatal-error line.
TEST_F(NicheTest, WithoutWPCLIAFailedInstallIsReported) {
  ::setenv("RESULT", "wordpress: install failed: Table is read only\\n", 1);
  ::setenv("SCRIPT_EXIT", "3", 1);
  auto st = tk_.BootstrapNiche(site_.string(), "wp-saas", "S", "http://s.test");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "wp core install failed: wordpress: install failed: Table is read only\n | exit "
            "status 3");
  // Past the installation, failures are passed over.
  ::setenv("RESULT", "wordpress: already installed\\nPHP Fatal error: boom\\n", 1);
  ::setenv("SCRIPT_EXIT", "255", 1);
  EXPECT_TRUE(tk_.BootstrapNiche(site_.string(), "wp-saas", "S", "http://s.test"));
}

TEST(NicheTablesTest, ThemesEmailHostsPagesAndPlugins) {
  EXPECT_EQ(nicheTheme("wp-restaurant"), "tavrik-restaurant");
  EXPECT_EQ(nicheTheme("restaurant"), "tavrik-restaurant");
  EXPECT_EQ(nicheTheme("wp-"), "tavrik-");
  EXPECT_EQ(emailHost("http://cafe.test"), "cafe.test");
  EXPECT_EQ(emailHost("https://cafe.test"), "cafe.test");
  EXPECT_EQ(emailHost("cafe.test"), "cafe.test");

  // Reduces each page to "slug:title" so whole page tables compare in one expectation.
  auto slugs = [](std::string_view id) {
    std::vector<std::string> out;
    for (const auto& p : nichePages(id)) out.push_back(p.Slug + ":" + p.Title);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(slugs("wp-restaurant"),
            (V{"menu:The Menu", "book-a-table:Book a Table", "about:About Us", "contact:Contact"}));
  EXPECT_EQ(slugs("wp-hotel"), (V{"rooms:Rooms & Suites", "book-a-table:Book a Stay",
                                  "about:The Experience", "contact:Contact"}));
  EXPECT_EQ(slugs("wp-saas"), (V{"pricing:Pricing", "contact:Contact", "about:About the Product"}));
  EXPECT_EQ(slugs("wp-other"), (V{"about:About", "contact:Contact"}));
  EXPECT_EQ(nichePages("x")[0].Content,
            "<p>Provisioned by TavrikServer. Personalise this page from the WordPress "
            "dashboard.</p>");
  EXPECT_NE(nichePages("wp-restaurant")[1].Content.find("<p>[booking]</p>"), std::string::npos);
  EXPECT_NE(nichePages("wp-hotel")[0].Content.find("[latepoint_booking_form]"), std::string::npos);
  EXPECT_NE(nichePages("wp-restaurant")[3].Content.find("+1 (555) 013-9999"), std::string::npos);
  EXPECT_EQ(nichePlugins("wp-hotel"), (V{"contact-form-7", "easy-appointments"}));
  EXPECT_EQ(nichePlugins("lv-shop"), (V{"contact-form-7"}));
}

}  // namespace
}  // namespace tavrik::toolkits
