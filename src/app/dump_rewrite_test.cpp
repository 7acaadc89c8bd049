/*
 * Runs the dump rewrite on single lines shaped as a SQL dump writes them, each checked against its
 * expected text. Then it rewrites a whole file of several thousand lines and reads it back.
 * Finally it checks the error a missing input gives.
 */
#include "app/dump_rewrite.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;

namespace {

// kFrom is 11 bytes and kTo is 19, so each replacement inside a serialized body adds 8 to its
// count. For example, s:22 becomes s:30, s:16 becomes s:24, and two matches in one body turn s:29
// into s:45.
constexpr std::string_view kFrom = "//shop.test";
constexpr std::string_view kTo = "//shop-staging.test";

TEST(RewriteDumpLine, ReplacesTheAddressAndRecountsSerializedStrings) {
  struct Case {
    const char* what;
    std::string line, want;
  } cases[] = {
      {"plain values",
       R"(INSERT INTO `wp_options` VALUES (1,'siteurl','https://shop.test','yes');)",
       R"(INSERT INTO `wp_options` VALUES (1,'siteurl','https://shop-staging.test','yes');)"},
      {"serialized", R"(('a:1:{s:4:\"home\";s:22:\"https://shop.test/page\";}'))",
       R"(('a:1:{s:4:\"home\";s:30:\"https://shop-staging.test/page\";}'))"},
      {"escapes count as one byte", R"('s:16:\"it\'s //shop.test\";')",
       R"('s:24:\"it\'s //shop-staging.test\";')"},
      {"twice in one string and a string without it",
       R"('a:2:{i:0;s:29:\"//shop.test and //shop.test/x\";i:1;s:5:\"other\";}')",
       R"('a:2:{i:0;s:45:\"//shop-staging.test and //shop-staging.test/x\";i:1;s:5:\"other\";}')"},
      {"a count that does not fit is not a serialized string", R"('s:3:\"//shop.test\";')",
       R"('s:3:\"//shop-staging.test\";')"},
      {"words that merely look alike", R"('uses: s:x and //shop.test')",
       R"('uses: s:x and //shop-staging.test')"},
      {"other names stay", R"('https://shop.testing.example, https://myshop.test, //shop.test/')",
       R"('https://shop.testing.example, https://myshop.test, //shop-staging.test/')"},
      {"nothing to do", R"(INSERT INTO `t` VALUES ('s:2:\"ab\";');)",
       R"(INSERT INTO `t` VALUES ('s:2:\"ab\";');)"},
  };
  // Each case's label goes into the failure message. In the escapes case, the body it\'s
  // //shop.test is 5 + 11 = 16 bytes although 17 characters are written. s:3 cannot describe an
  // 11-byte body, so only the address changes there. In other names stay, shop.testing.example
  // contains kFrom, yet the expected output leaves it unchanged.
  for (const auto& c : cases) EXPECT_EQ(app::rewriteDumpLine(c.line, kFrom, kTo), c.want) << c.what;
}

TEST(RewriteDumpFile, RewritesEveryLineAndKeepsTheLastWithoutANewline) {
  tavrik::testing::TempDir tmp("dump-rewrite");
  const auto in = tmp.path() / "in.sql";
  const auto out = tmp.path() / "out.sql";
  std::string text;
  for (int i = 0; i < 5000; ++i)
    text += "INSERT INTO `wp_postmeta` VALUES (" + std::to_string(i) +
            R"(,'a:1:{s:3:\"url\";s:16:\"http://shop.test\";}');)" + "\n";
  // The last line is left without a newline, so the rewritten file must end with the rewritten
  // line and gain no newline of its own.
  text += "-- https://shop.test";
  ASSERT_TRUE(files::writeFile(in, text));
  ASSERT_TRUE(app::rewriteDumpFile(in, out, kFrom, kTo));
  auto written = files::readFile(out);
  ASSERT_TRUE(written);
  // No occurrence may survive anywhere, which covers every one of the 5000 serialized rows as well
  // as the trailing comment line.
  EXPECT_EQ(written->find("//shop.test"), std::string::npos);
  EXPECT_TRUE(written->ends_with("\n-- https://shop-staging.test"));
  EXPECT_NE(written->find(R"(s:24:\"http://shop-staging.test\";)"), std::string::npos);

  // A missing input fails with a message that names the full path it tried to read.
  auto missing = app::rewriteDumpFile(tmp.path() / "none.sql", out, kFrom, kTo);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "read " + (tmp.path() / "none.sql").string() + ": no such file or directory");
}

}  // namespace
