/*
 * Checks the runtime table against the pool table's six labels and ports. It also checks that
 * every foreign label, including path-climbing, blank and control-character ones, resolves to the
 * default 8.3 entry, and that Binary prefers a label's own php-cgi over the shared one. Further
 * tests show that Version asks each program once and caches even empty answers, and how
 * parsePHPVersion picks the version line. The last test drives a ServiceManager through its
 * harness: a foreign label's start is the default pool's start, its error lands on the php83 row,
 * and each distinct failure is printed once.
 */
#include "process/php_runtimes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "domain/php.hpp"
#include "platform/paths.hpp"
#include "process/services.hpp"
#include "process/services_harness.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::process;
using namespace tavrik::process::testing;
using tavrik::testing::TempDir;

namespace {

// Labels that are not the table's own, some of them shaped to climb out of a folder or to break
// a console line. Each is served by the default pool and never names anything itself.
const std::vector<std::string> kForeignLabels = {"",
                                                 "5.6",
                                                 "8.30",
                                                 " 8.3",
                                                 "8.3 ",
                                                 "8",
                                                 "..",
                                                 "../x",
                                                 "../../x",
                                                 "8.3/../..",
                                                 "8.3\\..\\..",
                                                 "/etc/passwd",
                                                 "C:\\Windows",
                                                 "8.3\n✅ forged",
                                                 "php",
                                                 std::string("8.3\0x", 5)};

}  // namespace

// Each table row must yield its derived names exactly, and For of its own label must return that
// very entry, compared by address rather than as an equal copy.
TEST(PHPRuntimes, TableEntries) {
  TempDir dir("rt");
  FakeRunner runner;
  PHPRuntimes table(StackPaths(dir.path(), false), runner);
  struct Want {
    const char *label, *key, *log, *id, *name;
    int port;
    bool withStack;
  } want[] = {
      {"7.4", "php_7.4", "php-7.4.log", "php74", "PHP 7.4 FastCGI Pool", 9074, false},
      {"8.0", "php_8.0", "php-8.0.log", "php80", "PHP 8.0 FastCGI Pool", 9080, false},
      {"8.1", "php_8.1", "php-8.1.log", "php81", "PHP 8.1 FastCGI Pool", 9081, false},
      {"8.2", "php_8.2", "php-8.2.log", "php82", "PHP 8.2 FastCGI Pool", 9082, false},
      {"8.3", "php_8.3", "php-8.3.log", "php83", "PHP 8.3 FastCGI Pool", 9083, true},
      {"8.4", "php_8.4", "php-8.4.log", "php84", "PHP 8.4 FastCGI Pool", 9084, false},
  };
  ASSERT_EQ(table.all().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const PHPRuntime& rt = table.all()[i];
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(rt.label, want[i].label);
    EXPECT_EQ(rt.port, want[i].port);
    EXPECT_EQ(rt.withStack, want[i].withStack);
    EXPECT_EQ(rt.serviceKey(), want[i].key);
    EXPECT_EQ(rt.logName(), want[i].log);
    EXPECT_EQ(rt.statusID(), want[i].id);
    EXPECT_EQ(rt.statusName(), want[i].name);
    EXPECT_EQ(&table.For(want[i].label), &rt);
    EXPECT_EQ(domain::phpPoolPort(want[i].label), want[i].port);
    // Every entry shares the one ini in the base directory's php folder.
    EXPECT_EQ(table.Ini(rt), dir.path() / "php" / "php.ini");
  }
  // Only the default label's entry runs with the stack.
  ASSERT_EQ(table.withStack().size(), 1u);
  EXPECT_EQ(table.withStack()[0].label, "8.3");
}

TEST(PHPRuntimes, ForeignLabelsAreServedByTheDefaultEntry) {
  TempDir dir("rt");
  FakeRunner runner;
  PHPRuntimes table(StackPaths(dir.path(), false), runner);
  for (const std::string& label : kForeignLabels) {
    SCOPED_TRACE(label);
    const PHPRuntime& rt = table.For(label);
    EXPECT_EQ(rt.label, "8.3");
    EXPECT_EQ(rt.port, 9083);
    EXPECT_EQ(rt.serviceKey(), "php_8.3");
    EXPECT_EQ(rt.logName(), "php-8.3.log");
    // The domain helpers agree with the table, so a port and a pool chosen elsewhere from the same
    // text match this entry.
    EXPECT_EQ(domain::phpPoolLabel(label), "8.3");
    EXPECT_EQ(domain::phpPoolPort(label), 9083);
  }
  // "../x" and "5.6" both mean 8.3, the repeated "8.2" counts once, and the result follows table
  // order with 7.4 first, whatever the request's order.
  std::vector<std::string> asked = {"8.2", "../x", "8.3", "8.2", "5.6", "7.4"};
  std::vector<std::string> served;
  for (const PHPRuntime& rt : table.ForLabels(asked)) served.push_back(rt.label);
  EXPECT_EQ(served, (std::vector<std::string>{"7.4", "8.2", "8.3"}));
  // An empty request selects no entry, not the default one.
  EXPECT_TRUE(table.ForLabels({}).empty());
}

// Binary is resolved again at every call, so each file created between calls changes the answer
// without rebuilding the table.
TEST(PHPRuntimes, ALabelsOwnProgramComesFirstThenTheStacks) {
  TempDir dir("rt");
  FakeRunner runner;
  PHPRuntimes table(StackPaths(dir.path(), false), runner);
  const PHPRuntime &v82 = table.For("8.2"), &v83 = table.For("8.3");
  EXPECT_EQ(table.Binary(v82), fs::path());  // nothing installed, no search path
  // Once php/php-cgi exists, every entry without a program in its own folder gets it.
  fs::path shared = standIn(dir.path() / "php" / "php-cgi");
  EXPECT_EQ(table.Binary(v82), shared);
  fs::path own = standIn(dir.path() / "php" / "8.2" / "php-cgi");
  // 8.2's own folder now takes precedence, while 8.3 still falls back to the shared program.
  EXPECT_EQ(table.Binary(v82), own);
  EXPECT_EQ(table.Binary(v83), shared);
  EXPECT_EQ(table.Binary(table.For("../8.2")), shared);  // the default entry's
}

TEST(PHPRuntimes, VersionIsAskedOncePerProgram) {
  TempDir dir("rt");
  // One answer is queued; the recorded commands show how often a program is actually run.
  FakeRunner runner({platform::Output{
      0, "PHP 8.2.28 (cgi-fcgi) (built: Mar 13 2025 18:21:38)\nCopyright (c) The PHP Group\n",
      ""}});
  PHPRuntimes table(StackPaths(dir.path(), false), runner);
  EXPECT_EQ(table.Version(table.For("8.3")), "");  // no program: nothing to ask
  EXPECT_TRUE(runner.commands.empty());

  fs::path shared = standIn(dir.path() / "php" / "php-cgi");
  // Four labels, "nope" among them, all resolve to the shared program, so the path-keyed cache
  // answers three of the four calls.
  for (const char* label : {"8.3", "7.4", "8.4", "nope"})
    EXPECT_EQ(table.Version(table.For(label)), "8.2.28") << label;
  ASSERT_EQ(runner.commands.size(), 1u) << "every label runs the same program";
  EXPECT_EQ(runner.commands[0].program, shared);
  // -n keeps the ini from being read, as Version requires.
  EXPECT_EQ(runner.commands[0].args, (std::vector<std::string>{"-n", "-v"}));

  fs::path own = standIn(dir.path() / "php" / "7.4" / "php-cgi");
  // A new program path is a new cache key and is asked again; the reported version comes from the
  // program's output, not the label, hence 8.2.28 for 7.4.
  EXPECT_EQ(table.Version(table.For("7.4")), "8.2.28");
  ASSERT_EQ(runner.commands.size(), 2u);
  EXPECT_EQ(runner.commands[1].program, own);
}

// A non-zero exit is ignored even when its output holds a version line, and output without one
// yields no version; either way the empty result is cached, so the second call runs nothing.
TEST(PHPRuntimes, AProgramThatDoesNotTellHasNoVersionAndIsNotAskedAgain) {
  struct Case {
    const char* what;
    platform::Output answer;
  } cases[] = {
      {"fails", exitWith(1, "PHP 8.2.28 (cgi-fcgi)")},
      {"says something else",
       platform::Output{0, "Status: 404 Not Found\r\n\r\nNo input file", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, runner and table so the cache and command count start
    // empty.
    TempDir dir("rt");
    FakeRunner runner({c.answer});
    PHPRuntimes table(StackPaths(dir.path(), false), runner);
    standIn(dir.path() / "php" / "php-cgi");
    EXPECT_EQ(table.Version(table.For("8.3")), "");
    EXPECT_EQ(table.Version(table.For("8.3")), "");
    EXPECT_EQ(runner.commands.size(), 1u);
  }
}

// Cases cover text after the digits, warnings before the version line, a "PHP/" header without the
// space, a mark that is not at the line start, and empty input.
TEST(ParsePHPVersion, ReadsTheVersionLine) {
  struct Case {
    const char* output;
    std::optional<std::string> version;
  } cases[] = {
      {"PHP 8.2.28 (cgi-fcgi) (built: Mar 13 2025)\nCopyright (c) The PHP Group\n", "8.2.28"},
      {"PHP 8.3.0RC1 (cgi-fcgi)", "8.3.0"},
      {"PHP Warning:  Module \"x\" is already loaded\nPHP 7.4.33 (cgi-fcgi)\r\n", "7.4.33"},
      {"X-Powered-By: PHP/8.2.28\nPHP 8.4.1 (cgi-fcgi)", "8.4.1"},
      {"PHP Warning:  nothing else", std::nullopt},
      {"PHP . (cgi-fcgi)", std::nullopt},
      {"the PHP 8.2.28 line", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parsePHPVersion(c.output), c.version) << c.output;
}

// For each foreign label the start fails on the default entry's program lookup, naming the base's
// php folder, and nothing is recorded under "php_" plus the foreign text.
TEST(ServiceManager, PoolsOfForeignLabelsAreTheDefaultPoolsAndNameNoFile) {
  Harness h;
  fs::path base = h.dir.path();
  for (const std::string& label : kForeignLabels) {
    SCOPED_TRACE(label);
    auto s = h.mgr->StartPHPFastCGI(label, 9083);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              platform::programFileName("php-cgi") + " not found in " + (base / "php").string());
    EXPECT_EQ(h.mgr->ServicePID("php_" + label), 0);
  }
  // The failures are the default pool's, reported on its row.
  auto rows = h.mgr->GetServicesStatus();
  // Four rows: nginx, the php83 pool, MySQL and Mailpit; the foreign starts added no pool row of
  // their own because each was the default pool.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].ID, "php83");
  EXPECT_EQ(rows[1].LastError,
            platform::programFileName("php-cgi") + " not found in " + (base / "php").string());

  // The pools are 7.4 and 8.3. A start prints only when its error changes, so 8.3's repeated
  // failure adds no line while 7.4's first one does.
  auto pools = h.mgr->StartPHPPools({"7.4", "../../x"});
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().message, rows[1].LastError);
  // Said once for the default pool (whichever label was asked for) and once for 7.4's.
  EXPECT_EQ(h.printed(),
            (std::vector<std::string>{
                "❌ [AUTO-START] PHP 8.3 FastCGI Pool not started: " + rows[1].LastError,
                "❌ [AUTO-START] PHP 7.4 FastCGI Pool not started: " + rows[1].LastError}));
}
