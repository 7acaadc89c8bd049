#pragma once
// The one text-template engine behind every generated text (vhosts, stack configuration,
// themes, kits, scripts). Its language is a small subset of Go's text/template:
//
//   {{.Field}}             the field's value, inserted as it is (no escaping)
//   {{.Field | php_single}}          the value escaped for the place it lands in, by the filter
//                          of that name (text::escaperNamed lists them); several filters apply
//                          from left to right ({{.X | html | php_single}})
//   {{$.Field}}            a field of the outermost record (for use inside a range)
//   {{if .Field}}A{{else}}B{{end}}   A when the field is truthy (non-empty string, true,
//                          non-zero number, non-empty list), else B; {{else}} is optional
//   {{range .List}}...{{end}}        the body once per element; inside it "." is the element
//   {{range .List}}A{{else}}B{{end}} B when the list is empty
//   {{.}}                  the current value itself (a string element inside a range)
//   {{.A.B}}               a field of a field
//   {{"{{"}} {{"}}"}}      a literal "{{" or "}}"
//   {{- .X}} {{.X -}}      as in Go, "{{- " drops the white space before the action and " -}}"
//                          the white space after it (line feeds included)
//
// Spaces inside the braces are allowed ({{ .Field }}, {{ if .X }}).
//
// Anything else between "{{" and "}}" (for example Blade's "{{ $row->id }}" or
// "{{ csrf_token() }}") is not an action and is copied verbatim, and so is every value
// inserted: a value holding "{{" is never read as an action. A value that lands in a language
// with quoting (PHP, shell, PowerShell, YAML, .env, HTML, ...) names its filter in the template,
// so the template shows what each value is escaped for.
//
// Data is a JSON value (objects, lists, strings, numbers, booleans). Strings are inserted as they
// are, numbers and booleans as JSON writes them, null as nothing; a list or record inserted with
// {{.X}} is an error. Parsing fails on an unclosed or unopened block ("template <name>: line <n>:
// ...") and on text that is plainly a malformed action ("{{.Bad-Name}}", "{{range .2}}",
// "{{.X | nosuchfilter}}").
// Rendering fails with "template <name>: unknown field \"X\"" when a
// referenced field does not exist (in {{if}} and {{range}} too), and when {{range}} is given
// something other than a list. A parsed Template is immutable and may be rendered from any
// number of threads at once.
//
// Template files: every "*.tmpl" under src/<package>/templates/ is compiled into the package's
// library by one line in the package's CMakeLists.txt, after its tavrik_library(...):
//
//   tavrik_embed_templates(nginx)     # src/nginx/templates/vhost.conf.tmpl
//
// and read with text::embedded("nginx/vhost.conf") (a trailing ".tmpl" is accepted too):
//
//   auto source = text::embedded("nginx/vhost.conf");
//   if (!source) return fail(source.error());
//   auto vhost = text::Template::Parse("vhost.conf", *source);   // parse once, render often

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::text {

class Template {
 public:
  static Result<Template> Parse(std::string name, std::string_view source);
  Result<std::string> Render(const nlohmann::ordered_json& data) const;
  const std::string& name() const;

  struct Node;

 private:
  std::string name_;
  std::shared_ptr<const Node> root_;
};

// Parses and renders in one step (for short, one-off templates).
Result<std::string> render(std::string_view name, std::string_view source,
                           const nlohmann::ordered_json& data);

// The text of a template file compiled into the program: "<package>/<path under the package's
// templates folder>", without or with its ".tmpl", for example
// embedded("marketplace/theme/front-page.php"). The text lives as long as the program.
// Error: "no compiled-in template \"<path>\"".
Result<std::string_view> embedded(std::string_view path);

// Parses and renders the compiled-in template embedded(path).
Result<std::string> renderEmbedded(std::string_view path, const nlohmann::ordered_json& data);

// renderEmbedded for texts whose data the program builds itself, behind functions that cannot
// fail. A failure can only be a defect of the program (a template that does not parse, a field
// the code does not give), which the unit tests of every caller meet first; it is printed on the
// console and the text is then empty.
std::string renderBuiltIn(std::string_view path, const nlohmann::ordered_json& data);

}  // namespace tavrik::text
