/*
 * Checks base64 with and without padding against fixed cases, the hex of known bytes, and that two
 * fresh 16-byte draws give 32 characters each and differ.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

using namespace tavrik;

TEST(Random, Base64WithAndWithoutPadding) {
  struct Case {
    std::string_view in;
    const char* padded;
    const char* bare;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {std::string_view("\xff\xfe\x00", 3), "//4A", "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(random::base64(c.in, true), c.padded);
    EXPECT_EQ(random::base64(c.in, false), c.bare);
  }
}

TEST(Random, HexOfFreshBytes) {
  EXPECT_EQ(random::toHex(std::string_view("\x00\x0f\xab", 3)), "000fab");
  auto a = random::hex(16), b = random::hex(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two equal 128-bit draws are practically impossible, so a match means the source repeats
  // itself.
  EXPECT_NE(*a, *b);
}
