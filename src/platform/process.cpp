#include "platform/process.hpp"

#include <array>

namespace tavrik::platform {

bool isSecretSetting(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kSecrets = {
      "TAVRIK_MYSQL_ROOT_PASSWORD", "TAVRIK_WP_ADMIN_PASSWORD", "TAVRIK_DOCKER_DB_PASSWORD",
      "WAVESPEED_API_KEY"};
  for (auto s : kSecrets)
    if (name == s) return true;
  return false;
}

}  // namespace tavrik::platform
