// /api itself: the status object, for any method.

#include "api/register.hpp"
#include "api/respond.hpp"
#include "version/version.hpp"

namespace tavrik::api {

namespace {

void status(Call& call) {
  nlohmann::json body;
  body["product"] = version::kProduct;
  body["status"] = "ok";
  body["version"] = version::kVersion;
  writeJSON(call.res, 200, body);
}

}  // namespace

void addStatusRoutes(Routes& routes) { routes.add(kAnyMethod, "/api", status); }

}  // namespace tavrik::api
