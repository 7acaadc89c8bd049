/*
 * Parses a small Go-like template language into a tree of nodes and renders that tree against JSON
 * data; it also holds the table of template texts compiled into the program. Parser scans the
 * source for "{{" and gives the text inside the braces to parseAction, which returns an action,
 * nothing (the braces are copied as text) or an error. Open if and range blocks wait on a stack
 * until their {{end}}. Renderer walks the finished tree, resolving each Ref against the current
 * value or the outermost record and running the field's filters in order. registerEmbedded fills
 * the mutex-guarded map that embedded reads.
 */
#include "text/template.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/console.hpp"
#include "text/embedded_registry.hpp"
#include "text/escape.hpp"

namespace tavrik::text {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// A field path: ".A.B" (from the current value), "$.A" (from the outermost record), "." or "$".
struct Ref {
  // When set, the path starts at the data given to Render rather than at the current range
  // element.
  bool fromRoot = false;
  // An empty path means the value itself ("." or "$").
  std::vector<std::string> path;
  std::string text;  // as written, for messages
};

bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Examples: "$.A.B" gives fromRoot and the path {A, B}; "$" and "$." give fromRoot with an empty
// path; ".2", "..A" and "$x" fail, because each segment needs a dot and then a letter or
// underscore.
std::optional<Ref> parseRef(std::string_view s) {
  Ref ref;
  ref.text = std::string(s);
  if (s.starts_with('$')) {
    ref.fromRoot = true;
    s.remove_prefix(1);
    // A bare "$" returns here, before the check below that rejects an empty path.
    if (s.empty()) return ref;
  }
  if (s == ".") return ref;
  while (!s.empty()) {
    if (s.front() != '.') return std::nullopt;
    s.remove_prefix(1);
    size_t n = 0;
    if (s.empty() || !isIdentStart(s[0])) return std::nullopt;
    while (n < s.size() && isIdentChar(s[n])) ++n;
    ref.path.emplace_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  // Only "" reaches this with no segments, since "." and "$" returned above.
  if (ref.path.empty()) return std::nullopt;
  return ref;
}

}  // namespace

// kList exists only as the root that Parse returns; blocks keep their children in body and alt.
struct Template::Node {
  enum class Kind { kText, kField, kIf, kRange, kList };
  Kind kind = Kind::kList;
  std::string text;              // kText
  Ref ref;                       // kField, kIf, kRange
  std::vector<Escaper> filters;  // kField: applied in order to the printed value
  std::vector<Node> body, alt;   // kIf/kRange: then/else; kList: children in body
};

namespace {

using Node = Template::Node;

// One "{{ ... }}" recognised as an action.
struct Action {
  enum class Kind { kField, kIf, kRange, kElse, kEnd, kLiteral } kind;
  Ref ref;
  std::vector<Escaper> filters;
  std::string literal;
  // Set by "{{- " and " -}}"; the dash must sit next to white space, so "{{-.X}}" is not an action
  // and is copied as text.
  bool trimLeft = false, trimRight = false;
};

// The action written between the braces, or nothing when the text is not an action and is copied
// as it stands (Blade's "{{ $x }}", Vue's "{{ item.name }}"). Fails on text that is plainly meant
// as an action but is malformed, such as "{{.Bad-Name}}" or "{{if}}".
Result<std::optional<Action>> parseAction(std::string_view inner) {
  Action a;
  std::string_view s = inner;
  if (s.size() >= 2 && s[0] == '-' && isSpace(s[1])) {
    a.trimLeft = true;
    s.remove_prefix(2);
  }
  if (s.size() >= 2 && s.back() == '-' && isSpace(s[s.size() - 2])) {
    a.trimRight = true;
    s.remove_suffix(2);
  }
  s = trim(s);
  // substr(1, 2) takes the two braces between the quotes.
  if (s == "\"{{\"" || s == "\"}}\"") {
    a.kind = Action::Kind::kLiteral;
    a.literal = std::string(s.substr(1, 2));
    return a;
  }
  if (s == "else" || s == "end") {
    a.kind = s == "else" ? Action::Kind::kElse : Action::Kind::kEnd;
    return a;
  }
  for (auto [word, kind] : {std::pair{std::string_view("if"), Action::Kind::kIf},
                            std::pair{std::string_view("range"), Action::Kind::kRange}}) {
    // "if" or "range" counts only when followed by white space, so "{{ifx}}" and a bare "{{if}}"
    // fall through to the field check below and end up as text.
    if (!s.starts_with(word) || s.size() == word.size() || !isSpace(s[word.size()])) continue;
    std::string_view arg = trim(s.substr(word.size()));
    // An argument that is not a field path ends the keyword check; the field check below then
    // fails too, so the text is copied as it stands.
    if (!arg.starts_with('.') && !arg.starts_with('$')) break;
    auto ref = parseRef(arg);
    // A keyword with a field-like argument that does not parse is an error, for example "{{range
    // .2}}".
    if (!ref) return fail(fmt::format("bad field {:?} in {{{{{}}}}}", arg, s));
    a.kind = kind;
    a.ref = std::move(*ref);
    return a;
  }
  // A field, then the filters that escape its value: ".Name | php_single | ...".
  size_t bar = s.find('|');
  std::string_view field = trim(s.substr(0, bar));
  // "$x" (Blade's variable) does not match, so "{{ $row->id }}" stays text.
  if (field.starts_with('.') || field.starts_with("$.") || field == "$") {
    auto ref = parseRef(field);
    if (!ref) return fail(fmt::format("bad field {:?}", field));
    a.kind = Action::Kind::kField;
    a.ref = std::move(*ref);
    while (bar != std::string_view::npos) {
      size_t next = s.find('|', bar + 1);
      std::string_view name = trim(s.substr(
          bar + 1, next == std::string_view::npos ? std::string_view::npos : next - bar - 1));
      Escaper f = escaperNamed(name);
      // An empty segment, as in "{{.X |}}", trims to "" and fails here as an unknown filter.
      if (!f) return fail(fmt::format("unknown filter {:?} in {{{{{}}}}}", name, s));
      a.filters.push_back(f);
      bar = next;
    }
    return a;
  }
  return std::optional<Action>{};
}

// Only trims when the last node is text; after a field or block node there is nothing to trim.
void trimTrailingSpace(std::vector<Node>& nodes) {
  if (nodes.empty() || nodes.back().kind != Node::Kind::kText) return;
  auto& t = nodes.back().text;
  while (!t.empty() && isSpace(t.back())) t.pop_back();
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view src) : name_(name), src_(src) {}

  Result<Node> Parse() {
    Node root;
    root.kind = Node::Kind::kList;
    // Each open block: the node and whether its else branch has started.
    struct Open {
      Node node;
      bool inElse = false;
      size_t line = 0;
      std::string label;
    };
    std::vector<Open> stack;
    // New nodes go into the innermost open block, into its else branch once {{else}} has been
    // seen, or into the root.
    auto current = [&]() -> std::vector<Node>& {
      if (stack.empty()) return root.body;
      return stack.back().inElse ? stack.back().node.alt : stack.back().node.body;
    };
    // Set by a " -}}" action; appendText keeps dropping leading white space, across calls, until
    // it meets text that is not white space.
    bool trimNext = false;
    size_t pos = 0;
    // Pending text, flushed before each node so that text and nodes keep their order.
    std::string text;
    auto flushText = [&] {
      if (text.empty()) return;
      auto& out = current();
      // Adjacent text merges into one node, e.g. the text around a {{"{{"}} literal, so
      // trimTrailingSpace sees the whole run.
      if (!out.empty() && out.back().kind == Node::Kind::kText) {
        out.back().text += text;
      } else {
        Node n;
        n.kind = Node::Kind::kText;
        n.text = std::move(text);
        out.push_back(std::move(n));
      }
      text.clear();
    };
    auto appendText = [&](std::string_view t) {
      if (trimNext) {
        while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
        if (!t.empty()) trimNext = false;
      }
      text += t;
    };
    while (pos < src_.size()) {
      size_t open = src_.find(kOpen, pos);
      if (open == std::string_view::npos) {
        appendText(src_.substr(pos));
        break;
      }
      appendText(src_.substr(pos, open - pos));
      size_t close = src_.find(kClose, open + kOpen.size());
      // The literal actions hold braces themselves, so they are matched whole.
      for (std::string_view lit :
           {std::string_view("{{\"{{\"}}"), std::string_view("{{\"}}\"}}")}) {
        // For {{"}}"}} the search above stops at the quoted "}}" (offset 3), leaving the inner
        // text as a lone quote; the end is moved to offset 6, before the final "}}".
        if (src_.substr(open).starts_with(lit)) close = open + lit.size() - kClose.size();
      }
      // "{{" with no "}}" after it is kept as text and scanning goes on right after it.
      if (close == std::string_view::npos) {
        appendText(kOpen);
        pos = open + kOpen.size();
        continue;
      }
      std::string_view inner = src_.substr(open + kOpen.size(), close - open - kOpen.size());
      auto action = parseAction(inner);
      if (!action) return fail(at(open, action.error().message));
      if (!*action) {
        // Not an action: the braces are ordinary text, and scanning goes on right after them so
        // that an action nested inside (e.g. "{{ $a[{{.Key}}] }}") is still seen.
        appendText(kOpen);
        pos = open + kOpen.size();
        continue;
      }
      const Action& a = **action;
      // A "{{- " action strips white space from the end of the text before it, in the node list
      // where the action lands.
      if (a.trimLeft) {
        trimNext = false;
        flushText();
        trimTrailingSpace(current());
      } else {
        flushText();
      }
      pos = close + kClose.size();
      switch (a.kind) {
        case Action::Kind::kLiteral:
          // A literal becomes text, so it merges with the text on either side.
          text += a.literal;
          flushText();
          break;
        case Action::Kind::kField: {
          Node n;
          n.kind = Node::Kind::kField;
          n.ref = a.ref;
          n.filters = a.filters;
          current().push_back(std::move(n));
          break;
        }
        case Action::Kind::kIf:
        case Action::Kind::kRange: {
          Open o;
          o.node.kind = a.kind == Action::Kind::kIf ? Node::Kind::kIf : Node::Kind::kRange;
          o.node.ref = a.ref;
          o.line = lineOf(open);
          // The block's own "{{...}}" as written, e.g. "{{range .Sites}}", for the error message.
          o.label = std::string(src_.substr(open, close + kClose.size() - open));
          stack.push_back(std::move(o));
          break;
        }
        case Action::Kind::kElse:
          if (stack.empty()) return fail(at(open, "{{else}} outside a block"));
          if (stack.back().inElse) return fail(at(open, "second {{else}} in one block"));
          stack.back().inElse = true;
          break;
        case Action::Kind::kEnd: {
          if (stack.empty()) return fail(at(open, "{{end}} without a block"));
          // The finished block is attached to the list that is current once it is popped: its
          // parent's body or else branch, or the root.
          Node n = std::move(stack.back().node);
          stack.pop_back();
          current().push_back(std::move(n));
          break;
        }
      }
      // Set only after the action, so it affects the text that follows it.
      trimNext = a.trimRight;
    }
    // Text after the last action would otherwise be lost.
    flushText();
    if (!stack.empty()) {
      // Reports the innermost block still open.
      return fail(fmt::format("template {}: line {}: {} is never closed by {{{{end}}}}", name_,
                              stack.back().line, stack.back().label));
    }
    return root;
  }

 private:
  size_t lineOf(size_t offset) const {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < src_.size(); ++i)
      if (src_[i] == '\n') ++line;
    return line;
  }
  std::string at(size_t offset, std::string_view msg) const {
    return fmt::format("template {}: line {}: {}", name_, lineOf(offset), msg);
  }

  std::string_view name_;
  std::string_view src_;
};

// Examples: 0 and 0.0 are false, "0" is true (a non-empty string), {} and [] are false.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Every number kind is compared as a double.
      return v.get<double>() != 0;
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

// Holds references to the name and the data, so it must not outlive them; Template::Render makes
// one per call.
class Renderer {
 public:
  Renderer(const std::string& name, const Json& root) : name_(name), root_(root) {}

  // dot is the current value; output is appended to out, and on an error the text written so far
  // stays in out.
  Status Render(const std::vector<Node>& nodes, const Json& dot, std::string& out) const {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::kText:
          out += n.text;
          break;
        case Node::Kind::kField: {
          auto v = lookup(n.ref, dot);
          if (!v) return fail(v.error());
          auto s = print(**v, n.ref);
          if (!s) return fail(s.error());
          // Filters run left to right: with "html | php_single" html runs first and php_single
          // escapes its result.
          for (Escaper f : n.filters) *s = f(*s);
          out += *s;
          break;
        }
        case Node::Kind::kIf: {
          auto v = lookup(n.ref, dot);
          if (!v) return fail(v.error());
          // A missing else leaves alt empty, so nothing is written.
          if (auto s = Render(truthy(**v) ? n.body : n.alt, dot, out); !s) return s;
          break;
        }
        case Node::Kind::kRange: {
          auto v = lookup(n.ref, dot);
          if (!v) return fail(v.error());
          const Json& list = **v;
          // null is accepted and read as an empty list.
          if (!list.is_array() && !list.is_null()) {
            return fail(fmt::format("template {}: {{{{range {}}}}} over a value that is not a list",
                                    name_, n.ref.text));
          }
          if (list.empty()) {
            if (auto s = Render(n.alt, dot, out); !s) return s;
            break;
          }
          for (const Json& item : list) {
            // Each element becomes dot for the body; "$" still reaches the outermost record.
            if (auto s = Render(n.body, item, out); !s) return s;
          }
          break;
        }
        case Node::Kind::kList:
          if (auto s = Render(n.body, dot, out); !s) return s;
          break;
      }
    }
    return {};
  }

 private:
  // Each segment must be a key of an object; ".A.B" where A is a string fails with unknown field
  // "B". The pointer returned points into the caller's data.
  Result<const Json*> lookup(const Ref& ref, const Json& dot) const {
    const Json* v = ref.fromRoot ? &root_ : &dot;
    for (const auto& field : ref.path) {
      auto it = v->is_object() ? v->find(field) : v->end();
      if (!v->is_object() || it == v->end()) {
        return fail(fmt::format("template {}: unknown field {:?}", name_, field));
      }
      v = &*it;
    }
    return v;
  }

  // Strings are written without quotes, null as nothing, numbers and booleans as JSON writes them
  // (true as "true", 1.5 as "1.5"); lists and records are an error.
  Result<std::string> print(const Json& v, const Ref& ref) const {
    switch (v.type()) {
      case Json::value_t::string:
        return v.get<std::string>();
      case Json::value_t::null:
        return std::string();
      case Json::value_t::boolean:
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
        return v.dump();
      default:
        return fail(fmt::format("template {}: field {:?} is not a text, number or boolean", name_,
                                ref.text));
    }
  }

  const std::string& name_;
  const Json& root_;
};

}  // namespace

Result<Template> Template::Parse(std::string name, std::string_view source) {
  // The Parser keeps views of name and source, so parsing finishes here before name is moved into
  // the Template.
  auto root = Parser(name, source).Parse();
  if (!root) return fail(root.error());
  Template t;
  t.name_ = std::move(name);
  // Held as shared_ptr to const, so copies of a Template share one tree and rendering never
  // changes it.
  t.root_ = std::make_shared<const Node>(std::move(*root));
  return t;
}

Result<std::string> Template::Render(const Json& data) const {
  std::string out;
  // Only a Template that did not come from Parse has no tree; it renders as empty text.
  if (!root_) return out;
  // The data is both the outermost record and the first value of ".".
  if (auto s = Renderer(name_, data).Render(root_->body, data, out); !s) return fail(s.error());
  return out;
}

const std::string& Template::name() const { return name_; }

Result<std::string> render(std::string_view name, std::string_view source, const Json& data) {
  // Parses again on every call, unlike a Template kept and rendered many times.
  auto t = Template::Parse(std::string(name), source);
  if (!t) return fail(t.error());
  return t->Render(data);
}

Result<std::string> renderEmbedded(std::string_view path, const Json& data) {
  auto source = embedded(path);
  if (!source) return fail(source.error());
  // The path becomes the template name, so error messages show the path.
  return render(path, *source, data);
}

std::string renderBuiltIn(std::string_view path, const Json& data) {
  auto out = renderEmbedded(path, data);
  // A failure is printed and turned into empty text, so the caller cannot tell it from a template
  // that renders as nothing.
  if (!out) {
    console::line("internal error: " + out.error().message);
    return {};
  }
  return std::move(*out);
}

namespace {
struct Registry {
  std::mutex mu;
  // std::less<> lets embedded look keys up with a string_view without building a string.
  std::map<std::string, std::string_view, std::less<>> files;  // guarded by mu
};
Registry& registry() {
  // The function-local static is set up once, even when the first calls come from several threads
  // at once.
  static Registry* r = new Registry;  // never destroyed: lookups may run during exit
  return *r;
}
}  // namespace

void registerEmbedded(std::string_view key, std::string_view content) {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Only the view is stored, so the content must live as long as the program; registering a key
  // again replaces its text.
  r.files.insert_or_assign(std::string(key), content);
}

Result<std::string_view> embedded(std::string_view path) {
  std::string_view key = path;
  // Five characters, ".tmpl", are removed once; "a.tmpl.tmpl" is looked up as "a.tmpl".
  if (key.ends_with(".tmpl")) key.remove_suffix(5);
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.files.find(key);
  if (it == r.files.end()) return fail(fmt::format("no compiled-in template {:?}", path));
  // The view refers to the registered text, not to the map, so using it after the lock is released
  // is fine.
  return it->second;
}

}  // namespace tavrik::text
