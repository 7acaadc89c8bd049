/*
 * Splits a text once into literal pieces and field pieces, checking every {{name}} against the
 * allowed list; Render then joins the pieces in order, putting each field's value in its place.
 */
#include "nginx/template.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavrik::nginx {

namespace {
constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";
}  // namespace

Result<Template> Template::Parse(std::string_view text, const std::vector<std::string>& fields) {
  Template t;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) {
      t.pieces_.push_back({false, std::string(text.substr(pos))});
      break;
    }
    // Adjacent markers, or a marker at the very start, add no empty literal piece.
    if (open > pos) t.pieces_.push_back({false, std::string(text.substr(pos, open - pos))});
    size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      return fail(fmt::format("unterminated field marker at offset {}", open));
    }
    // The name is taken exactly as it stands between the braces, so "{{ A }}" names " A " and is
    // refused unless that spaced name is listed.
    std::string name(text.substr(open + kOpen.size(), close - open - kOpen.size()));
    if (std::find(fields.begin(), fields.end(), name) == fields.end()) {
      return fail(fmt::format("unknown field {:?}", name));
    }
    t.pieces_.push_back({true, std::move(name)});
    pos = close + kClose.size();
  }
  return t;
}

Result<std::string> Template::Render(const Values& values) const {
  std::string out;
  for (const auto& piece : pieces_) {
    if (!piece.isField) {
      out += piece.text;
      continue;
    }
    auto it = values.find(piece.text);
    if (it == values.end()) return fail(fmt::format("no value for field {:?}", piece.text));
    // Values are inserted as they are and never scanned for markers, so a value holding "{{A}}"
    // stays literal text.
    out += it->second;
  }
  return out;
}

}  // namespace tavrik::nginx
