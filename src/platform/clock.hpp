#pragma once
// The machine's local time zone.

#include <chrono>

namespace tavrik::platform {

// The local zone's offset from UTC at the given instant (daylight saving included).
std::chrono::seconds localUtcOffset(std::chrono::sys_seconds at);

}  // namespace tavrik::platform
