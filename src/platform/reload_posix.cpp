/*
 * Picks the signal way of reloading servers on POSIX systems.
 */
#include "platform/reload.hpp"

namespace tavrik::platform {

ReloadWay serverReloadWay() { return ReloadWay::kSignal; }

}  // namespace tavrik::platform
