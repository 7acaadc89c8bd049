/*
 * Tests for the text template engine. Template::Parse turns a named source into a template object,
 * and Render fills that object from JSON data. render parses and renders in one call, and
 * embedded, renderEmbedded and renderBuiltIn look templates up by key among those compiled into
 * the program. Table-driven cases check three things: the rendered text, failures that only appear
 * once data is present, and parse failures, which also report a line number. Every engine error
 * message starts with "template <name>:". The threaded test renders one parsed template from
 * several threads at once, each with its own data.
 */
#include "text/template.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"

namespace tavrik::text {
namespace {

using Json = nlohmann::ordered_json;

// Data shared by the render tests. Empty "", Zero 0, No false and None [] all count as false in if
// and range. Curly holds action-like text to show that output is never parsed again. Owner carries
// a single quote and angle brackets so the escaping filters have something to change.
const Json kData = Json::parse(R"({
  "Name": "shop", "Empty": "", "Yes": true, "No": false, "Zero": 0, "Port": 8443,
  "Accent": "text-amber-400", "Curly": "{{.Name}} and {{ $x }}", "Null": null,
  "Site": {"Domain": "shop.test"},
  "Items": [{"Title": "Tea", "Price": "3"}, {"Title": "Cake", "Price": "5"}],
  "Words": ["a", "b"], "None": [], "Owner": "O'Brien <x>"
})");

// Only the Go-style forms are actions: {{.X}}, {{if}}, {{range}}, {{else}}, {{end}}, {{$.X}} and
// {{"..."}}. Other brace text, such as {{ $row->id }} or {{ $a | b }}, passes through as written.
// Filters run left to right. For "O'Brien <x>", html gives "O&#39;Brien &lt;x&gt;", which
// php_single leaves as it is. Run the other way, php_single first gives "O\'Brien <x>", and html
// then turns the quote and brackets into entities. A "-" marker trims all blanks and line feeds on
// its side: "a  \n {{- .Name -}} \n  b" becomes "ashopb".
TEST(Template, Renders) {
  struct Case {
    const char* name;
    const char* source;
    const char* want;
  } cases[] = {
      {"plain text", "no actions at all\n", "no actions at all\n"},
      {"field", "server_name {{.Name}}.test;", "server_name shop.test;"},
      {"spaces inside the braces", "{{ .Name }}", "shop"},
      {"nested field", "{{.Site.Domain}}", "shop.test"},
      {"number and booleans", "{{.Port}} {{.Yes}} {{.No}}", "8443 true false"},
      {"null prints nothing", "[{{.Null}}]", "[]"},
      {"if true", "{{if .Yes}}on{{end}}", "on"},
      {"if false takes else", "{{if .No}}on{{else}}off{{end}}", "off"},
      {"if empty string", "{{if .Empty}}x{{else}}empty{{end}}", "empty"},
      {"if zero", "{{if .Zero}}x{{else}}zero{{end}}", "zero"},
      {"if list", "{{if .Items}}some{{end}}{{if .None}}x{{else}}none{{end}}", "somenone"},
      {"if without else, false", "a{{if .No}}b{{end}}c", "ac"},
      {"nested if", "{{if .Yes}}{{if .No}}1{{else}}2{{end}}{{end}}", "2"},
      {"range with outer access",
       "{{range .Items}}<b class=\"{{$.Accent}}\">{{.Title}} {{.Price}}</b>{{end}}",
       "<b class=\"text-amber-400\">Tea 3</b><b class=\"text-amber-400\">Cake 5</b>"},
      {"range over strings", "{{range .Words}}[{{.}}]{{end}}", "[a][b]"},
      {"range else on empty", "{{range .None}}x{{else}}nothing{{end}}", "nothing"},
      {"root inside range", "{{range .Words}}{{$.Site.Domain}} {{end}}", "shop.test shop.test "},
      {"value holding braces is not re-read", "{{.Curly}}", "{{.Name}} and {{ $x }}"},
      {"blade is left alone", "<td>{{ $row->id }}</td><td>{{ csrf_token() }}</td>{{$x}}",
       "<td>{{ $row->id }}</td><td>{{ csrf_token() }}</td>{{$x}}"},
      {"blade beside an action", "{{ $user->name }} on {{.Name}}", "{{ $user->name }} on shop"},
      {"action inside blade braces", "{{ $a['{{.Name}}'] }}", "{{ $a['shop'] }}"},
      {"stray braces", "a {{ b }} c }} d {{", "a {{ b }} c }} d {{"},
      {"literal braces", "{{\"{{\"}}.Name{{\"}}\"}}", "{{.Name}}"},
      {"trim markers", "a  \n {{- .Name -}} \n  b", "ashopb"},
      {"trim around blocks", "x\n{{- range .Words}}\n  {{.}}\n{{- end}}\n", "x\n  a\n  b\n"},
      {"filter", "$n = '{{.Owner | php_single}}';", "$n = 'O\\'Brien <x>';"},
      {"filter without spaces", "{{.Owner|shell}}", "'O'\\''Brien <x>'"},
      {"filters apply left to right", "'{{ .Owner | html | php_single }}'",
       "'O&#39;Brien &lt;x&gt;'"},
      {"filters in the other order", "{{.Owner | php_single | html}}", "O\\&#39;Brien &lt;x&gt;"},
      {"filter on a number", "{{.Port | json}}", "\"8443\""},
      {"filter inside a range", "{{range .Words}}{{$.Owner | powershell}}{{. | shell}}{{end}}",
       "'O''Brien <x>''a''O''Brien <x>''b'"},
      {"filter with trim markers", "a {{- .Name | yaml -}} b", "ashopb"},
      {"blade pipe is not an action", "{{ $a | b }} {{ $x || .Name }}",
       "{{ $a | b }} {{ $x || .Name }}"},
  };
  // ASSERT stops at the first case that fails to parse or render, so later cases do not run. The
  // engine's message is printed with the case name.
  for (const auto& c : cases) {
    auto t = Template::Parse(c.name, c.source);
    ASSERT_TRUE(t) << c.name << ": " << t.error().message;
    auto out = t->Render(kData);
    ASSERT_TRUE(out) << c.name << ": " << out.error().message;
    EXPECT_EQ(*out, c.want) << c.name;
  }
}

TEST(Template, RenderErrors) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"{{.Missing}}", "template t: unknown field \"Missing\""},
      {"{{.Site.Port}}", "template t: unknown field \"Port\""},
      {"{{.Name.Length}}", "template t: unknown field \"Length\""},
      {"{{if .Missing}}x{{end}}", "template t: unknown field \"Missing\""},
      {"{{range .Missing}}x{{end}}", "template t: unknown field \"Missing\""},
      {"{{range .Items}}{{.Name}}{{end}}", "template t: unknown field \"Name\""},
      {"{{range .Items}}{{$.Title}}{{end}}", "template t: unknown field \"Title\""},
      {"{{range .Name}}x{{end}}", "template t: {{range .Name}} over a value that is not a list"},
      {"{{.Site}}", "template t: field \".Site\" is not a text, number or boolean"},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.source);
    ASSERT_TRUE(t) << c.source << ": " << t.error().message;
    auto out = t->Render(kData);
    // *out is printed only when the render unexpectedly succeeded, so it always holds a value at
    // that point.
    ASSERT_FALSE(out) << c.source << " gave " << *out;
    EXPECT_EQ(out.error().message, c.want) << c.source;
  }
}

TEST(Template, ParseErrors) {
  struct Case {
    const char* source;
    const char* want;
  } cases[] = {
      {"a\n{{if .Yes}}b", "template t: line 2: {{if .Yes}} is never closed by {{end}}"},
      {"{{range .Items}}{{if .Title}}x{{end}}",
       "template t: line 1: {{range .Items}} is never closed by {{end}}"},
      {"x{{end}}", "template t: line 1: {{end}} without a block"},
      {"\n\n{{else}}", "template t: line 3: {{else}} outside a block"},
      {"{{if .Yes}}a{{else}}b{{else}}c{{end}}", "template t: line 1: second {{else}} in one block"},
      {"{{.Bad-Name}}", "template t: line 1: bad field \".Bad-Name\""},
      {"{{range .2}}x{{end}}", "template t: line 1: bad field \".2\" in {{range .2}}"},
      {"\n{{.Name | nosuch}}",
       "template t: line 2: unknown filter \"nosuch\" in {{.Name | nosuch}}"},
      {"{{.Name |}}", "template t: line 1: unknown filter \"\" in {{.Name |}}"},
      {"{{.Name | html | }}", "template t: line 1: unknown filter \"\" in {{.Name | html |}}"},
      {"{{.Bad-Name | html}}", "template t: line 1: bad field \".Bad-Name\""},
  };
  for (const auto& c : cases) {
    auto t = Template::Parse("t", c.source);
    ASSERT_FALSE(t) << c.source;
    EXPECT_EQ(t.error().message, c.want) << c.source;
  }
}

// Eight threads render one parsed template 200 times each, each thread with its own Name. Every
// output must hold only its own thread's name, so per-call render state must not leak between
// threads. i is captured by value so each thread writes its own slot. outs is sized before any
// thread starts, so it never reallocates under them.
TEST(Template, OneParseServesManyThreads) {
  auto t = Template::Parse("t", "{{range .Words}}{{$.Name}}:{{.}} {{end}}");
  ASSERT_TRUE(t);
  std::vector<std::thread> threads;
  std::vector<std::string> outs(8);
  for (size_t i = 0; i < outs.size(); ++i) {
    threads.emplace_back([&, i] {
      Json data = {{"Name", "n" + std::to_string(i)}, {"Words", {"x", "y"}}};
      for (int k = 0; k < 200; ++k) outs[i] = t->Render(data).value_or("failed");
    });
  }
  // The threads are joined before outs is read.
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < outs.size(); ++i) {
    std::string n = "n" + std::to_string(i);
    EXPECT_EQ(outs[i], n + ":x " + n + ":y ");
  }
}

// A parse error from the one-step call reaches the caller unchanged, under the name passed in.
TEST(Template, RenderInOneStep) {
  auto out = render("short", "{{.Name}}", kData);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "shop");
  auto bad = render("short", "{{if .Name}}", kData);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "template short: line 1: {{if .Name}} is never closed by {{end}}");
}

// The fixture library holds nothing but its embedded templates, so it is linked only through the
// anchor that the embedding step tells the linker to keep.
TEST(Embedded, CompiledInFilesAreByteIdentical) {
  // TAVRIK_SOURCE_DIR is a macro naming the source tree; the files under it are compared with the
  // compiled-in copies.
  const std::string dir = std::string(TAVRIK_SOURCE_DIR) + "/src/text/testdata/templates/";
  // The lookup key drops the ".tmpl" suffix, but the full file name with ".tmpl" resolves to the
  // same contents too, as the third pair checks.
  for (auto [key, file] : {std::pair{"text_fixture/greeting.txt", "greeting.txt.tmpl"},
                           std::pair{"text_fixture/sub/list.md", "sub/list.md.tmpl"},
                           std::pair{"text_fixture/sub/list.md.tmpl", "sub/list.md.tmpl"}}) {
    auto want = files::readFile(dir + file);
    ASSERT_TRUE(want) << want.error().message;
    auto got = embedded(key);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, *want) << key;
  }
  auto list = embedded("text_fixture/sub/list.md");
  ASSERT_TRUE(list);
  // The expected tail shows that blade braces in the template survive rendering, and that a last
  // line without a line feed stays that way.
  auto out = render("list", *list, {{"Items", {"one", "two"}}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->ends_with("{{ $blade }}\n- one\n- two\nno final line feed")) << *out;
}

TEST(Embedded, RendersInOneStep) {
  // renderEmbedded looks the key up and renders it. renderBuiltIn must give the same text for a
  // key that exists. For a missing key the lookup error comes back. For bad data, the error names
  // the template by its key.
  auto out = renderEmbedded("text_fixture/sub/list.md", {{"Items", {"one"}}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->ends_with("- one\nno final line feed")) << *out;
  EXPECT_EQ(renderBuiltIn("text_fixture/sub/list.md", {{"Items", {"one"}}}), *out);
  auto missing = renderEmbedded("text_fixture/nothing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no compiled-in template \"text_fixture/nothing\"");
  auto badData = renderEmbedded("text_fixture/sub/list.md", {{"Other", 1}});
  ASSERT_FALSE(badData);
  EXPECT_EQ(badData.error().message, "template text_fixture/sub/list.md: unknown field \"Items\"");
}

TEST(Embedded, UnknownPathFails) {
  // Lookup takes only exact keys: no suffix is added ("text_fixture/greeting"), no prefix is
  // assumed ("greeting.txt"), and "" fails as well.
  for (const char* path : {"text_fixture/nothing", "text_fixture/greeting", "greeting.txt", ""}) {
    auto got = embedded(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message, std::string("no compiled-in template \"") + path + "\"");
  }
}

}  // namespace
}  // namespace tavrik::text
