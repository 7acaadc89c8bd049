#pragma once
// The one way JSON answers are written.

#include <httplib.h>

#include <string>

#include "domain/json.hpp"

namespace tavrik::api {

// Content type, status, then compact JSON with HTML-safe escapes and one line feed.
template <class Json>
void writeJSON(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(domain::encodeCompact(value), "application/json; charset=utf-8");
}

// Every error answer: an object with exactly one key, "error".
inline void writeError(httplib::Response& res, int status, const std::string& message) {
  nlohmann::json j;
  j["error"] = message;
  writeJSON(res, status, j);
}

}  // namespace tavrik::api
