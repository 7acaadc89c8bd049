#include "api/body.hpp"

#include "api/respond.hpp"

namespace tavrik::api {

std::optional<domain::ordered_json> decodeBody(Call& call, std::string_view type) {
  auto j = domain::decodeObject(call.req.body, type);
  if (!j) {
    writeError(call.res, 400, "invalid JSON body: " + j.error().message);
    return std::nullopt;
  }
  return std::move(*j);
}

domain::ordered_json decodeBodyLenient(const Call& call) {
  auto j = domain::decodeObject(call.req.body, "object");
  return j ? std::move(*j) : domain::ordered_json::object();
}

std::string stringFieldLenient(const domain::ordered_json& object, const std::string& key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace tavrik::api
