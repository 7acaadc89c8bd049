// Laravel kit views: the Blade layout, dashboard and the index, create and show pages of every
// resource. "{SITE}", "{DOMAIN}" and "{ACCENT}" stay for applyVars, except on the dashboard,
// which carries its kit's accent already.

#include <fmt/format.h>

#include "core/strings.hpp"
#include "domain/json.hpp"
#include "marketplace/kit.hpp"
#include "text/template.hpp"

namespace tavrik::marketplace {

using domain::ordered_json;

namespace {

// Shared class list of every form control. It reaches fmt only as an argument, never as a format
// string, so its "{ACCENT}" needs no brace escaping.
constexpr std::string_view kControlClass =
    "w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 focus:outline-none "
    "focus:ring-2 focus:ring-{ACCENT}-500/50";

ordered_json columnsJson(const LvResource& r) {
  ordered_json cols = ordered_json::array();
  for (const auto& c : r.Columns) cols.push_back({{"Label", c.Label}, {"Name", c.Name}});
  return cols;
}

// Span is the column count plus one, as a string: three columns give "4".
ordered_json resourceJson(const LvResource& r) {
  return {{"Route", r.Route},
          {"Title", r.Title},
          {"Singular", r.Singular},
          {"Columns", columnsJson(r)},
          {"Span", std::to_string(r.Columns.size() + 1)}};
}

}  // namespace

// Pads the first line and every line after a newline: indent("a\nb", 2) gives "  a\n  b"; a
// trailing newline leaves a line of bare padding.
std::string indent(std::string_view text, int n) {
  const std::string pad(n, ' ');
  return pad + strings::replaceAll(std::string(text), "\n", "\n" + pad);
}

// The first link is a plain string with single braces, while the format string below doubles them,
// so each link also ends up with a literal "{ACCENT}".
std::string lvNav(const LvSchema& s) {
  std::string nav = "<a href=\"/\" class=\"hover:text-{ACCENT}-300\">Dashboard</a>\n";
  for (const auto& r : s.Resources)
    nav += fmt::format("<a href=\"/{}\" class=\"hover:text-{{ACCENT}}-300\">{}</a>\n", r.Route,
                       r.Title);
  return nav;
}

Result<std::string> lvLayout(const LvSchema& s) {
  return renderKitTemplate("layout.blade.php", {{"Display", s.Display}, {"Nav", lvNav(s)}});
}

Result<std::string> lvDashboard(const LvSchema& s) {
  ordered_json stats = ordered_json::array();
  for (const auto& st : s.Stats) stats.push_back({{"Label", st.Label}, {"Expr", st.Expr}});
  ordered_json res = ordered_json::array();
  for (const auto& r : s.Resources) res.push_back({{"Route", r.Route}, {"Title", r.Title}});
  return renderKitTemplate("dashboard.blade.php", {{"Display", s.Display},
                                                   {"Accent", s.Accent},
                                                   {"Stats", std::move(stats)},
                                                   {"Resources", std::move(res)}});
}

Result<std::string> lvIndex(const LvResource& r) {
  return renderKitTemplate("index.blade.php", resourceJson(r));
}

// Starts from resourceJson, then replaces its Columns with ones that also carry the rendered
// Control for each field, indented three spaces per line.
Result<std::string> lvCreate(const LvResource& r) {
  ordered_json data = resourceJson(r);
  ordered_json cols = ordered_json::array();
  for (size_t i = 0; i < r.Columns.size(); ++i) {
    const auto& c = r.Columns[i];
    std::string control = indent(lvFieldInput(c), 3);
    if (i == 0) control += " required";
    cols.push_back({{"Label", c.Label}, {"Name", c.Name}, {"Control", std::move(control)}});
  }
  data["Columns"] = std::move(cols);
  return renderKitTemplate("create.blade.php", data);
}

Result<std::string> lvShow(const LvResource& r) {
  return renderKitTemplate("show.blade.php", resourceJson(r));
}

std::string lvFieldInput(const LvField& f) {
  // Four braces in the format string yield two, so a field named price gives the Blade echo "{{
  // old('price') }}", which refills the value submitted last.
  const std::string old = fmt::format("{{{{ old('{}') }}}}", f.Name);
  // Types are checked in order; number and int differ only in step and placeholder, and any
  // unlisted type is written into the input's type attribute as it stands.
  if (f.Type == "number")
    return fmt::format(
        "<input type=\"number\" step=\"0.01\" name=\"{}\" id=\"{}\" value=\"{}\" "
        "placeholder=\"0.00\" class=\"{}\">",
        f.Name, f.Name, old, kControlClass);
  if (f.Type == "int")
    return fmt::format(
        "<input type=\"number\" step=\"1\" name=\"{}\" id=\"{}\" value=\"{}\" placeholder=\"0\" "
        "class=\"{}\">",
        f.Name, f.Name, old, kControlClass);
  // A select starts with an empty choice, then one option per entry; option lines are padded by
  // twenty spaces, and each option marks itself selected when the old value equals it.
  if (f.Type == "select") {
    const std::string pad(20, ' ');
    std::string out =
        fmt::format("<select name=\"{}\" id=\"{}\" class=\"{}\">\n", f.Name, f.Name, kControlClass);
    out += pad + "<option value=\"\">&mdash; select &mdash;</option>\n";
    for (const auto& o : f.Opts) {
      std::string label = o;
      // Capitalises only the first byte of the label, through unsigned char so non-ASCII bytes do
      // not reach toupper as a negative value: "draft" is shown as "Draft" but posted as "draft".
      if (!label.empty())
        label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
      out += fmt::format(
          "{}<option value=\"{}\" {{{{ old('{}') == '{}' ? 'selected' : '' }}}}>{}</option>\n", pad,
          o, f.Name, o, label);
    }
    return out + "</select>";
  }
  if (f.Type == "textarea")
    return fmt::format(
        "<textarea name=\"{}\" id=\"{}\" rows=\"4\" placeholder=\"Enter {}\" "
        "class=\"{}\">{}</textarea>",
        f.Name, f.Name, f.Label, kControlClass, old);
  return fmt::format(
      "<input type=\"{}\" name=\"{}\" id=\"{}\" value=\"{}\" placeholder=\"Enter {}\" "
      "class=\"{}\">",
      f.Type, f.Name, f.Name, old, f.Label, kControlClass);
}

}  // namespace tavrik::marketplace
