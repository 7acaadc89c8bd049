#include <ctime>

#include "platform/clock.hpp"

namespace tavrik::platform {

std::chrono::seconds localUtcOffset(std::chrono::sys_seconds at) {
  std::time_t t = static_cast<std::time_t>(at.time_since_epoch().count());
  std::tm local{};
  if (::localtime_s(&local, &t) != 0) return std::chrono::seconds(0);
  // The local wall time read back as if it were UTC is ahead of `at` by the offset.
  return std::chrono::seconds(::_mkgmtime(&local) - t);
}

}  // namespace tavrik::platform
