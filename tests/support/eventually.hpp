#pragma once
// Polling for tests that wait on another process or thread.

#include <chrono>
#include <thread>

namespace tavrik::testing {

// Polls until `pred` holds or `limit` has passed; the last answer of `pred` decides.
template <class F>
bool eventually(F pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace tavrik::testing
