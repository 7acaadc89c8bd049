/*
 * Checks each escaper against a table of inputs and the exact text expected for them, and checks
 * that escaperNamed maps every template filter name to its function and returns null for names it
 * does not know. The first test covers quoting, empty input, control characters, UTF-8 handling
 * and the cases where envValue and yamlScalar switch between bare and quoted forms. The second
 * test ties the filter names written in templates to the functions above.
 */
#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tavrik::text {
namespace {

// One table row per behaviour; the row's label and input go into the failure message, so a failing
// row can be found without counting indices.
TEST(Escape, EachTargetLanguage) {
  struct Case {
    const char* filter;
    // Wrapped in std::function so that every row can hold a plain function name.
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
      {"env single bare", envValueSingleQuoted, "db-1.local", "db-1.local"},
      {"env single quoted when needed", envValueSingleQuoted, "it's a \\ \"p\"",
       "'it\\'s a \\\\ \"p\"'"},
      {"env single empty", envValueSingleQuoted, "", ""},
      {"mysql option", mysqlOptionValue, "a\"b # c;d\\ 'e'", "\"a\\\"b # c;d\\\\ 'e'\""},
      {"mysql option controls", mysqlOptionValue, "l\nf\tt\rr\bb", "\"l\\nf\\tt\\rr\\bb\""},
      {"mysql option empty", mysqlOptionValue, "", "\"\""},
      {"html", html, "<a href=\"x?a=1&b='2'\">",
       "&lt;a href=&quot;x?a=1&amp;b=&#39;2&#39;&quot;&gt;"},
      {"html already escaped is escaped again", html, "&amp;", "&amp;amp;"},
      {"shell", shellSingleQuoted, "it's $(rm -rf ~) `x`", "'it'\\''s $(rm -rf ~) `x`'"},
      {"shell empty", shellSingleQuoted, "", "''"},
      {"powershell", powershellSingleQuoted, "C:\\Sites\\it's $env:X", "'C:\\Sites\\it''s $env:X'"},
      {"powershell empty", powershellSingleQuoted, "", "''"},
      {"powershell body", powershellSingleQuotedBody, "it's 'x' $y", "it''s ''x'' $y"},
      {"yaml plain", yamlScalar, "pladon-1_x.y/z", "pladon-1_x.y/z"},
      {"yaml inner colon and hash stay plain", yamlScalar, "a:b c#d", "a:b c#d"},
      {"yaml mapping indicator", yamlScalar, "pa: word", "\"pa: word\""},
      {"yaml comment", yamlScalar, "pass #x", "\"pass #x\""},
      {"yaml leading indicator", yamlScalar, "-dash", "\"-dash\""},
      {"yaml leading quote", yamlScalar, "'q\"", "\"'q\\\"\""},
      {"yaml trailing colon", yamlScalar, "key:", "\"key:\""},
      {"yaml typed word", yamlScalar, "Yes", "\"Yes\""},
      {"yaml null word", yamlScalar, "~", "\"~\""},
      {"yaml line break", yamlScalar, "a\nb", "\"a\\nb\""},
      {"yaml empty", yamlScalar, "", "\"\""},
      {"compose doubles dollars", composeScalar, "pa$word", "pa$$word"},
      {"compose dollars then quotes", composeScalar, "$x: y", "\"$$x: y\""},
      {"json", jsonString, "a\"b\\c\n</script>&", "\"a\\\"b\\\\c\\n\\u003c/script\\u003e\\u0026\""},
      {"json keeps utf-8", jsonString, "café", "\"café\""},
      {"json replaces invalid utf-8", jsonString, "a\xff", "\"a\xef\xbf\xbd\""},
      {"json control characters", jsonString, std::string("\x01\t", 2), "\"\\u0001\\t\""},
      {"url", urlEscape, "p@ss w/rd:é", "p%40ss%20w%2Frd%3A%C3%A9"},
      {"nginx", nginxQuoted, "/home/ann/My Sites/O'Brien \"x\" é\\n",
       "\"/home/ann/My Sites/O'Brien \\\"x\\\" é\\\\n\""},
      {"nginx empty", nginxQuoted, "", "\"\""},
      {"ini", iniQuoted, "C:\\Users\\First Last\\it's \"x\" ${HOME}",
       "\"C:\\\\Users\\\\First Last\\\\it's \\\"x\\\" \\${HOME}\""},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(c.f(c.in), c.want) << c.filter << ": " << c.in;
}

// The names must match the filter names that templates write after "|".
TEST(Escape, TemplateFilterNames) {
  const std::pair<const char*, Escaper> names[] = {
      {"php_single", phpSingleQuotedBody},
      {"php_comment", phpCommentSafe},
      {"env_double", envDoubleQuotedBody},
      {"env_single", envSingleQuotedBody},
      {"env_value", envValue},
      {"env_value_single", envValueSingleQuoted},
      {"html", html},
      {"url", urlEscape},
      {"shell", shellSingleQuoted},
      {"json", jsonString},
      {"powershell", powershellSingleQuoted},
      {"powershell_body", powershellSingleQuotedBody},
      {"yaml", yamlScalar},
      {"compose", composeScalar},
      {"nginx", nginxQuoted},
      {"ini", iniQuoted},
  };
  // Compares function pointers, so escaperNamed has to return the very function and not a wrapper
  // around it.
  for (const auto& [name, f] : names) EXPECT_EQ(escaperNamed(name), f) << name;
  // The lookup must be exact: an empty name, a different letter case, a bare prefix ("php") or a
  // trailing space each give null, and so does "raw".
  for (const char* unknown : {"", "PHP_SINGLE", "php", "shell ", "raw"})
    EXPECT_EQ(escaperNamed(unknown), nullptr) << unknown;
}

}  // namespace
}  // namespace tavrik::text
