#pragma once
// What updates left in a base directory: their stages and the files they kept aside. Empty after
// every update, whatever its outcome.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tavrik::testing {

inline std::vector<std::string> updateLeftovers(const std::filesystem::path& base) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(base, ec))
    if (e.path().filename().string().starts_with(".update")) out.push_back(e.path().string());
  return out;
}

}  // namespace tavrik::testing
