#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavrik::text {
namespace {

TEST(Escape, EachTargetLanguage) {
  struct Case {
    const char* filter;
    std::function<std::string(std::string_view)> f;
    std::string in, want;
  } cases[] = {
      {"php", phpSingleQuotedBody, "it's C:\\x $y \"z\"", "it\\'s C:\\\\x $y \"z\""},
      {"php comment", phpCommentSafe, "a */ b **/", "a * / b ** /"},
      {"env double", envDoubleQuotedBody, "p\"a$s\\s'", "p\\\"a\\$s\\\\s'"},
      {"env single", envSingleQuotedBody, "it's \\ \"", "it\\'s \\\\ \""},
      {"env bare", envValue, "root-1_.:/@+=,%~", "root-1_.:/@+=,%~"},
      {"env quoted when needed", envValue, "p w#\"$", "\"p w#\\\"\\$\""},
      {"env empty", envValue, "", ""},
      {"html", html, "<a href=\"x?a=1&b='2'\">",
       "&lt;a href=&quot;x?a=1&amp;b=&#39;2&#39;&quot;&gt;"},
      {"html already escaped is escaped again", html, "&amp;", "&amp;amp;"},
      {"shell", shellSingleQuoted, "it's $(rm -rf ~) `x`", "'it'\\''s $(rm -rf ~) `x`'"},
      {"shell empty", shellSingleQuoted, "", "''"},
      {"powershell", powershellSingleQuoted, "C:\\Sites\\it's $env:X", "'C:\\Sites\\it''s $env:X'"},
      {"powershell empty", powershellSingleQuoted, "", "''"},
      {"json", jsonString, "a\"b\\c\n</script>&", "\"a\\\"b\\\\c\\n\\u003c/script\\u003e\\u0026\""},
      {"json keeps utf-8", jsonString, "café", "\"café\""},
      {"json replaces invalid utf-8", jsonString, "a\xff", "\"a\xef\xbf\xbd\""},
      {"json control characters", jsonString, std::string("\x01\t", 2), "\"\\u0001\\t\""},
      {"url", urlEscape, "p@ss w/rd:é", "p%40ss%20w%2Frd%3A%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.want) << c.filter << ": " << c.in;
}

}  // namespace
}  // namespace tavrik::text
