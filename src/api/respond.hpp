#pragma once
// The one way JSON answers are written.

#include <httplib.h>

#include <string>
#include <string_view>

#include "domain/json.hpp"

namespace tavrik::api {

// Content type, status, then compact JSON with HTML-safe escapes and one line feed.
template <class Json>
void writeJSON(httplib::Response& res, int status, const Json& value) {
  res.status = status;
  res.set_content(domain::encodeCompact(value), "application/json; charset=utf-8");
}

// Error texts quote what the client sent; a text longer than kMaxErrorBytes keeps its start and
// its end (where the reason stands) around a "…", so a huge input is never echoed whole.
inline constexpr size_t kMaxErrorBytes = 512;
std::string shortError(std::string_view message);

// Every error answer: an object with exactly one key, "error".
inline void writeError(httplib::Response& res, int status, std::string_view message) {
  nlohmann::json j;
  j["error"] = shortError(message);
  writeJSON(res, status, j);
}

}  // namespace tavrik::api
