#pragma once
// Reading JSON request bodies the two ways the routes need: checked (an undecodable body is
// answered 400 "invalid JSON body: <decoder message>" and the handler stops) and lenient (a bad
// body reads as far as it can, so the handler goes on with empty fields).

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/routes.hpp"
#include "domain/json.hpp"

namespace tavrik::api {

// The deepest nesting of arrays and objects a request body may have; every body of the API
// needs a handful of levels.
inline constexpr int kMaxJsonDepth = 64;

// Whether `text`, read as JSON, opens more than `levels` arrays or objects inside one another.
// Brackets inside strings do not count; the text need not be valid JSON.
bool nestsDeeperThan(std::string_view text, int levels);

// Checked decoding: the object, or nothing after answering 400 "invalid JSON body: ...".
// `type` names the expected shape in the decoder's message (see domain::decodeObject); read
// its fields with domain::stringField.
std::optional<domain::ordered_json> decodeBody(Call& call, std::string_view type);

// Checked decoding of an object of string fields: their values in the order of `keys` (an
// absent field reads as empty), or nothing after answering 400 "invalid JSON body: ..." for an
// undecodable body or a field of another type.
std::optional<std::vector<std::string>> decodeStringFields(Call& call, std::string_view type,
                                                           std::initializer_list<const char*> keys);

// Lenient decoding: an empty object when the body is not a JSON object.
domain::ordered_json decodeBodyLenient(const Call& call);

// A string field that reads as empty when absent or of another type.
std::string stringFieldLenient(const domain::ordered_json& object, const std::string& key);

}  // namespace tavrik::api
