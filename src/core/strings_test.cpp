/*
 * Checks that split keeps empty pieces, which names pass the host-name label and character rules,
 * and that trimming, lower-casing and case-insensitive comparison behave as stated.
 */
#include "core/strings.hpp"

#include <gtest/gtest.h>

using namespace tavrik::strings;

TEST(Strings, SplitKeepsEmptyPieces) {
  EXPECT_EQ(split("a//b/", '/'), (std::vector<std::string>{"a", "", "b", ""}));
  // An empty input is one empty piece, not none.
  EXPECT_EQ(split("", '/'), (std::vector<std::string>{""}));
}

TEST(Strings, HostNames) {
  struct Case {
    const char* in;
    bool ok;
  } cases[] = {
      {"shop.test", true}, {"my-site.test", true}, {"A1.B2", true},    {"", false},
      {"a..test", false},  {".test", false},       {"a.test.", false}, {"a/b.test", false},
      {"a b.test", false}, {"a_b.test", false},    {"a:b", false},     {"ä.test", false},
  };
  // The input is streamed with each failure so the case that broke is named.
  for (const auto& c : cases) EXPECT_EQ(isHostName(c.in), c.ok) << c.in;
}

TEST(Strings, TrimLowerFold) {
  EXPECT_EQ(trim(" \t Shop.Test \r\n"), "Shop.Test");
  EXPECT_EQ(toLower("Shop.TEST"), "shop.test");
  EXPECT_TRUE(equalFold("C:\\Sites", "c:\\sites"));
  EXPECT_FALSE(equalFold("abc", "abd"));
}
