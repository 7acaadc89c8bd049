#pragma once
// The one text-template engine behind every generated text (vhosts, stack configuration,
// themes, kits, scripts). Its language is a small subset of Go's text/template:
//
//   {{.Field}}             the field's value, inserted as it is (no escaping)
//   {{$.Field}}            a field of the outermost record (for use inside a range)
//   {{if .Field}}A{{else}}B{{end}}   A when the field is truthy (non-empty string, true,
//                          non-zero number, non-empty list), else B; {{else}} is optional
//   {{range .List}}...{{end}}        the body once per element; inside it "." is the element
//   {{"{{"}}               a literal "{{"
//
// Anything else between "{{" and "}}" (for example Blade's "{{ $row->id }}" or
// "{{ csrf_token() }}") is not an action and is copied verbatim, and so is every value
// inserted: a value holding "{{" is never read as an action. Values are escaped by the caller,
// through the filters in text/escape.hpp, before they are put into the data.
//
// Data is a JSON value (objects, lists, strings, numbers, booleans). Parsing fails on an
// unclosed action block; rendering fails with "template <name>: unknown field \"X\"" when a
// referenced field does not exist. A parsed Template is immutable and may be rendered from
// any number of threads at once.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// The text of a template file compiled into the program, by its path under the package's
// templates folder, for example embedded("marketplace/theme/front-page.php.tmpl").
// Fails when no such file was compiled in.
Result<std::string_view> embedded(std::string_view path);

}  // namespace tavrik::text
