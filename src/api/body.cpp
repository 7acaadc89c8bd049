/*
 * Reads JSON request bodies for the route handlers. The checked functions write the 400 answer
 * themselves and return nullopt, so a caller only has to return. decodeStringFields builds on
 * decodeBody and yields the values in the order the keys are given. The lenient pair never fails:
 * a bad body or a bad field reads as empty. nestsDeeperThan is a separate bracket-counting scan
 * that needs no valid JSON.
 */
#include "api/body.hpp"

#include "api/respond.hpp"

namespace tavrik::api {

// One pass with a depth counter. For example, "[[]][[]]" with levels 2 rises only to depth 2 and
// returns false, while "{}" with levels 0 returns true.
bool nestsDeeperThan(std::string_view text, int levels) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    // Inside a string only the escape state and an unescaped quote matter, so brackets there never
    // change the depth.
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Returns at the first bracket past the limit, so a huge run of '[' is not scanned to its
      // end.
      if (++depth > levels) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<domain::ordered_json> decodeBody(Call& call, std::string_view type) {
  auto j = domain::decodeObject(call.req.body, type);
  if (!j) {
    writeError(call.res, 400, "invalid JSON body: " + j.error().message);
    return std::nullopt;
  }
  return std::move(*j);
}

std::optional<std::vector<std::string>> decodeStringFields(
    Call& call, std::string_view type, std::initializer_list<const char*> keys) {
  auto body = decodeBody(call, type);
  if (!body) return std::nullopt;
  std::vector<std::string> fields;
  for (const char* key : keys) {
    // Stops at the first bad field; the 400 has already been written, so the caller must not
    // answer again.
    auto value = domain::stringField(*body, key, type);
    if (!value) {
      writeError(call.res, 400, "invalid JSON body: " + value.error().message);
      return std::nullopt;
    }
    fields.push_back(std::move(*value));
  }
  return fields;
}

domain::ordered_json decodeBodyLenient(const Call& call) {
  // The decoder's message is thrown away here, so the type name only matters to decodeObject
  // itself.
  auto j = domain::decodeObject(call.req.body, "object");
  return j ? std::move(*j) : domain::ordered_json::object();
}

std::string stringFieldLenient(const domain::ordered_json& object, const std::string& key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tavrik::api
