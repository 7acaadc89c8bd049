// Reading logs a range at a time, and naming them only from the fixed set.

#include "app/logs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/test_engine.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

TEST(ReadLog, TailsAndFollowsWholeLines) {
  tavrik::testing::TempDir dir("logs-read");
  const fs::path log = dir.path() / "a.log";
  ASSERT_TRUE(files::writeFile(log, "one\ntwo\nthree\nfour"));  // "four" is still being written
  struct Case {
    std::optional<uint64_t> offset;
    uint64_t limit;
    std::string text;
    uint64_t start, end;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 1024, "one\ntwo\nthree\n", 0, 14},
      {std::nullopt, 12, "three\n", 8, 14},  // the tail starts at a line's beginning
      {std::nullopt, 3, "our", 15, 18},      // one line longer than the read comes cut
      {0, 1024, "one\ntwo\nthree\n", 0, 14},
      {4, 6, "two\n", 4, 8},                    // up to the last whole line that fits
      {14, 1024, "", 14, 14},                   // nothing new but the unfinished line
      {100, 1024, "one\ntwo\nthree\n", 0, 14},  // past the end: the log was emptied
      {0, 0, "one\ntwo\nthree\n", 0, 14},       // no limit: the largest read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset.value_or(999)) + "/" + std::to_string(c.limit));
    auto r = app::ReadLog(log, c.offset, c.limit);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->start, c.start);
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->size, 18u);
  }
  // The unfinished line comes whole once it ends.
  ASSERT_TRUE(files::writeFile(log, "one\ntwo\nthree\nfour\nfi"));
  auto next = app::ReadLog(log, 14, 1024);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text, "four\n");
  EXPECT_EQ(next->end, 19u);

  auto missing = app::ReadLog(dir.path() / "none.log", std::nullopt, 1024);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text, "");
  EXPECT_EQ(missing->size, 0u);
}

// A log far larger than any read (sparse, so the test writes almost nothing) is read at its end
// past the 4 GiB mark, and no read is larger than the cap.
TEST(ReadLog, ReadsTheEndOfAHugeFileOnly) {
  tavrik::testing::TempDir dir("logs-huge");
  const fs::path log = dir.path() / "huge.log";
  const uint64_t hole = (5ull << 30) + 3;
  {
    std::ofstream out(log, std::ios::binary);
    out << "first line\n";
  }
  fs::resize_file(log, hole);
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << "\nlast words\n";
  }
  const uint64_t size = hole + 12;
  auto tail = app::ReadLog(log, std::nullopt, 64);
  ASSERT_TRUE(tail) << tail.error().message;
  EXPECT_EQ(tail->text, "last words\n");
  EXPECT_EQ(tail->start, hole + 1);
  EXPECT_EQ(tail->end, size);
  EXPECT_EQ(tail->size, size);
  auto capped = app::ReadLog(log, 0, 10ull << 30);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->start, 0u);
  EXPECT_LE(capped->text.size(), app::kMaxLogRead);
  EXPECT_TRUE(capped->text.starts_with("first line\n"));
}

TEST(LinesNaming, KeepsTheLinesOfFilesInsideTheFolder) {
  const std::string text =
      "[x] PHP Warning:  Undefined variable $a in /b/sites/shop/index.php on line 3\n"
      "[x] PHP Warning:  oops in /b/sites/shopping/index.php on line 1\n"
      "[x] PHP Notice:  n in C:\\b\\sites\\shop\\app\\x.php on line 9\n"
      "[x] PHP Fatal error:  f in /b/sites/shop/lib/y.php:12\n"
      "[x] PHP Warning:  elsewhere in /b/sites/blog/index.php on line 2";
  EXPECT_EQ(app::LinesNaming(text, "/b/sites/shop"),
            "[x] PHP Warning:  Undefined variable $a in /b/sites/shop/index.php on line 3\n"
            "[x] PHP Notice:  n in C:\\b\\sites\\shop\\app\\x.php on line 9\n"
            "[x] PHP Fatal error:  f in /b/sites/shop/lib/y.php:12\n");
  EXPECT_EQ(app::LinesNaming(text, "/b/sites/shop/"), app::LinesNaming(text, "/b/sites/shop"));
}

TEST(LogFiles, NamedOnlyFromTheFixedSet) {
  tavrik::testing::TempDir dir("logs-names");
  auto engine = app::testing::engineWithoutStack(dir.path());
  ASSERT_TRUE(engine);
  domain::Site site;
  site.ID = "s1";
  site.Name = "shop";
  site.Domain = "shop.test";
  site.Path = (dir.path() / "base" / "sites" / "shop").string();
  ASSERT_TRUE(engine->store().SaveSite(site));
  const fs::path logs = dir.path() / "base" / "logs";

  EXPECT_EQ(*app::SiteLogFile(*engine, "shop", "access"), logs / "shop.test_access.log");
  EXPECT_EQ(*app::SiteLogFile(*engine, "s1", "error"), logs / "shop.test_error.log");
  EXPECT_EQ(*app::SiteLogFile(*engine, "shop", "php"), logs / "php_errors.log");
  EXPECT_EQ(*app::ServiceLogFile(*engine, "mysql"), logs / "mysql.log");
  EXPECT_EQ(*app::ServiceLogFile(*engine, "php-errors"), logs / "php_errors.log");
  EXPECT_EQ(*app::ServiceLogFile(*engine, "php74"), logs / "php-7.4.log");
  EXPECT_EQ(*app::ServiceLogFile(*engine, "mailpit"), logs / "mailpit.log");
  EXPECT_EQ(*app::ServiceLogFile(*engine, "nginx"),
            dir.path() / "base" / "nginx" / "logs" / "error.log");

  for (const std::string name : {"", "../../etc/passwd", "access/../../x", "ACCESS", "php74"}) {
    auto f = app::SiteLogFile(*engine, "shop", name);
    ASSERT_FALSE(f) << name;
    EXPECT_EQ(f.error().message, "unknown log \"" + name + "\"");
  }
  for (const std::string name : {"", "..", "../mysql", "/etc/passwd", "php", "php99", "access"}) {
    auto f = app::ServiceLogFile(*engine, name);
    ASSERT_FALSE(f) << name;
    EXPECT_EQ(f.error().message, "unknown log \"" + name + "\"");
  }
  EXPECT_EQ(app::SiteLogFile(*engine, "nosuch", "access").error().message,
            "site 'nosuch' not found");

  // A record whose domain was edited by hand into a path still names no file outside the logs.
  site.ID = "s2";
  site.Name = "evil";
  site.Domain = "../../secret";
  ASSERT_TRUE(engine->store().SaveSite(site));
  EXPECT_FALSE(app::SiteLogFile(*engine, "evil", "access"));
}

}  // namespace
