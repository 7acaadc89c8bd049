/*
 * Treats an effective user id of zero as elevated, and copies through sudo with -n so that it
 * fails instead of prompting.
 */
#include <unistd.h>

#include "platform/elevation.hpp"

namespace tavrik::platform {

bool isElevated() { return ::geteuid() == 0; }

Command elevatedCopyCommand(const std::filesystem::path& from, const std::filesystem::path& to) {
  return Command{"sudo", {"-n", "cp", "--", from.string(), to.string()}, {}, {}, {}};
}

}  // namespace tavrik::platform
