#include "api/body.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tavrik;

TEST(NestsDeeperThan, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    int levels;
    bool deeper;
  } cases[] = {
      {"", 2, false},
      {"{}", 0, true},
      {"{}", 1, false},
      {R"({"a":[{"b":[]}]})", 4, false},
      {R"({"a":[{"b":[]}]})", 3, true},
      {"[[]][[]][[]]", 2, false},  // siblings do not add up
      {"[[[", 2, true},            // unclosed brackets count as they open
      {"]]]][[", 2, false},        // stray closers do not buy depth
      {R"({"a":"[[[[{{{{"})", 1, false},
      {R"({"a":"\"[[[["})", 1, false},      // an escaped quote does not end the string
      {R"({"a":"\\"}[[[)", 2, true},        // an escaped backslash does
      {R"(["\\\"[[[[", [[]]])", 3, false},  // the string ends at its unescaped quote
      {std::string(100000, '['), 64, true},
      {std::string(64, '[') + std::string(64, ']'), 64, false},
      {std::string(65, '{'), 64, true},
  };
  for (const auto& k : cases)
    EXPECT_EQ(api::nestsDeeperThan(k.text, k.levels), k.deeper)
        << k.text.substr(0, 40) << " / " << k.levels;
}
