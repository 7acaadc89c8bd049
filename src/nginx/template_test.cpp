/*
 * Checks that repeated markers are substituted, that lone braces and markers inside values pass
 * through unchanged, and the exact text of each error.
 */
#include "nginx/template.hpp"

#include <gtest/gtest.h>

using namespace tavrik::nginx;

TEST(Template, SubstitutesEveryMarkerAndKeepsOtherBracesAsTheyAre) {
  auto t = Template::Parse("server { name {{A}}; {{B}}{{A}} }\n", {"A", "B"});
  ASSERT_TRUE(t) << t.error().message;
  // B's value "{{A}}" is not substituted again, which gives "{{A}}x".
  auto out = t->Render({{"A", "x"}, {"B", "{{A}}"}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "server { name x; {{A}}x }\n");
}

TEST(Template, RefusesBadMarkersAndMissingValues) {
  // The open "{{B" starts at offset 10, right after "a {{A}} b ".
  auto open = Template::Parse("a {{A}} b {{B", {"A", "B"});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message, "unterminated field marker at offset 10");

  auto unknown = Template::Parse("{{A}} {{C}}", {"A"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "unknown field \"C\"");

  auto t = Template::Parse("{{A}}{{B}}", {"A", "B"});
  ASSERT_TRUE(t);
  auto out = t->Render({{"A", "x"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "no value for field \"B\"");
}
