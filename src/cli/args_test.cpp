/*
 * Table-driven tests of parseArgs against four options: a valued long-only option, two letter
 * flags and a valued option with a letter. They cover where options may stand and how they may be
 * written, the exact error texts, and that a repeated option keeps its last value.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

namespace {

using tavrik::cli::CommandOption;
using tavrik::cli::parseArgs;

// Fields are name, letter, argument and help. A non-empty argument makes the option take a value.
const std::vector<CommandOption> kOptions = {{"framework", 0, "F", ""},
                                          {"yes", 'y', "", ""},
                                          {"follow", 'f', "", ""},
                                          {"lines", 'n', "N", ""}};

TEST(ParseArgs, AcceptsTheUsualForms) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> positionals;
    std::string framework;
    bool yes, follow;
    std::string lines;
  };
  const Case cases[] = {
      {{"shop"}, {"shop"}, "", false, false, ""},
      {{"shop", "--framework", "laravel"}, {"shop"}, "laravel", false, false, ""},
      {{"--framework=wordpress", "shop"}, {"shop"}, "wordpress", false, false, ""},
      {{"--framework=", "shop"}, {"shop"}, "", false, false, ""},
      {{"-y", "shop", "--follow"}, {"shop"}, "", true, true, ""},
      {{"-n", "5", "-f", "a", "b"}, {"a", "b"}, "", false, true, "5"},
      {{"--", "--yes", "-"}, {"--yes", "-"}, "", false, false, ""},
      {{"-", "x=1"}, {"-", "x=1"}, "", false, false, ""},
      // A value may itself begin with a dash.
      {{"--lines", "-3"}, {}, "", false, false, "-3"},
  };
  for (const auto& c : cases) {
    auto p = parseArgs(c.args, kOptions);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->positionals, c.positionals);
    EXPECT_EQ(p->value("framework"), c.framework);
    EXPECT_EQ(p->flag("yes"), c.yes);
    EXPECT_EQ(p->flag("follow"), c.follow);
    EXPECT_EQ(p->value("lines"), c.lines);
  }
}

TEST(ParseArgs, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--frame", "x"}, "unknown option --frame"},
      {{"-x"}, "unknown option -x"},
      {{"-yf"}, "unknown option -yf"},
      {{"shop", "--framework"}, "option --framework needs a value"},
      {{"--yes=no"}, "option --yes takes no value"},
  };
  for (const auto& c : cases) {
    auto p = parseArgs(c.args, kOptions);
    ASSERT_FALSE(p) << c.error;
    EXPECT_EQ(p.error().message, c.error);
  }
}

TEST(ParseArgs, ALaterValueWins) {
  auto p = parseArgs({"--framework", "a", "--framework=b"}, kOptions);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->value("framework"), "b");
  // lines was never given, so the caller's fallback is returned.
  EXPECT_EQ(p->value("lines", "20"), "20");
}

}  // namespace
