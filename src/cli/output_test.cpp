/*
 * Checks the output helpers against exact strings: tables with multibyte cells, bold headers only
 * with colour, progress bar fill and clamping, and the uptime, memory, oneLine and paint formats.
 */
#include "cli/output.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrik::cli;

TEST(RenderTable, AlignsColumnsByCharactersAndTrimsTrailingBlanks) {
  // "café" is 5 bytes but 4 characters, the width of "NAME"; "shop-long" sets that column to 9.
  // The empty PHP cell leaves "x" last once trailing blanks are trimmed.
  std::string t = renderTable({"NAME", "URL", "PHP"},
                              {{"café", "https://café.test", "8.3"}, {"shop-long", "x", ""}});
  EXPECT_EQ(t,
            "NAME       URL                PHP\n"
            "café       https://café.test  8.3\n"
            "shop-long  x\n");
}

TEST(RenderTable, BoldHeaderOnlyWithColour) {
  EXPECT_EQ(renderTable({"A", "B"}, {{"1", "2"}}, true),
            "\x1b[1mA\x1b[0m  \x1b[1mB\x1b[0m\n1  2\n");
  EXPECT_EQ(renderTable({"A"}, {}), "A\n");
}

TEST(ProgressBar, FillsInProportionAndClamps) {
  struct Case {
    int percent;
    std::string bar;
  };
  // With width 10, 45% fills 4 cells after rounding down, and 250 and -5 clamp to 100 and 0.
  const Case cases[] = {
      {0, "[----------]   0% Creating"},   {45, "[####------]  45% Creating"},
      {100, "[##########] 100% Creating"}, {250, "[##########] 100% Creating"},
      {-5, "[----------]   0% Creating"},
  };
  for (const auto& c : cases) EXPECT_EQ(progressBar(c.percent, "Creating", 10), c.bar);
  EXPECT_EQ(progressBar(50, "two\nlines", 4), "[##--]  50% two lines");
}

TEST(Formats, UptimeMemoryAndOneLine) {
  EXPECT_EQ(formatUptime(0), "-");
  EXPECT_EQ(formatUptime(45), "45s");
  EXPECT_EQ(formatUptime(725), "12m 5s");
  EXPECT_EQ(formatUptime(3 * 3600 + 4 * 60 + 9), "3h 4m");
  EXPECT_EQ(formatUptime(2 * 86400 + 3600), "2d 1h");
  EXPECT_EQ(formatMemory(0), "-");
  EXPECT_EQ(formatMemory(12.54), "12.5 MB");
  // "\r\n" turns into two spaces, while the final "\n" is trimmed away.
  EXPECT_EQ(oneLine("a\r\nb\tc\n"), "a  b c");
  EXPECT_EQ(paint("x", "31", false), "x");
  EXPECT_EQ(paint("x", "31", true), "\x1b[31mx\x1b[0m");
}

}  // namespace
