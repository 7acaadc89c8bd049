/*
 * Picks the control-command way of reloading servers on Windows.
 */
#include "platform/reload.hpp"

namespace tavrik::platform {

ReloadWay serverReloadWay() { return ReloadWay::kCommand; }

}  // namespace tavrik::platform
