/*
 * Reads the zone offset from tm_gmtoff after localtime_r, so daylight saving in force at that
 * instant is included; a conversion failure gives zero.
 */
#include <time.h>

#include "platform/clock.hpp"

namespace tavrik::platform {

std::chrono::seconds localUtcOffset(std::chrono::sys_seconds at) {
  time_t t = static_cast<time_t>(at.time_since_epoch().count());
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace tavrik::platform
