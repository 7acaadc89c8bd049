#pragma once
// A text with {{Field}} markers, parsed once and rendered many times by plain substitution.
//
// Parse refuses an unterminated marker and a field that is not in the given list; Render refuses
// a field without a value. A parsed Template is immutable, so any number of threads may render it
// at once.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::nginx {

class Template {
 public:
  using Values = std::map<std::string, std::string, std::less<>>;

  // Errors: "unterminated field marker at offset <n>", "unknown field \"<name>\"".
  static Result<Template> Parse(std::string_view text, const std::vector<std::string>& fields);

  // Error: "no value for field \"<name>\"".
  Result<std::string> Render(const Values& values) const;

 private:
  struct Piece {
    bool isField = false;
    std::string text;  // literal text, or the field name
  };
  std::vector<Piece> pieces_;
};

}  // namespace tavrik::nginx
