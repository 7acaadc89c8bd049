/*
 * Serializes console output with one mutex. line either appends to the active capture buffer or
 * writes text plus a line feed in one fwrite and flushes. Capture installs and removes that shared
 * buffer under the same mutex.
 */
#include "core/console.hpp"

#include <cstdio>
#include <mutex>

namespace tavrik::console {

namespace {

std::mutex mu;
std::vector<std::string>* captured = nullptr;  // guarded by mu

}  // namespace

void line(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu);
  if (captured) {
    captured->emplace_back(text);
    return;
  }
  // The line and its line feed are joined first and written in one call while the lock is held, so
  // another thread's line cannot land between them.
  std::string whole(text);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

Capture::Capture() {
  std::lock_guard<std::mutex> lock(mu);
  captured = new std::vector<std::string>();
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(mu);
  delete captured;
  captured = nullptr;
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard<std::mutex> lock(mu);
  // Returns a copy, so the caller can read it while other threads keep writing lines.
  return captured ? *captured : std::vector<std::string>{};
}

}  // namespace tavrik::console
