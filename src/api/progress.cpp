/*
 * Implements the progress records and their registry. A creation thread updates a ProgressState
 * under its mutex while readers take snapshots. Ending stores a steady-clock tick in an atomic, so
 * the registry can judge a record's age without taking the record's lock. The registry prunes
 * ended records on each Register and hides them from Find once kKeepFinished has passed.
 */
#include "api/progress.hpp"

#include <algorithm>

namespace tavrik::api {

void ProgressState::update(const std::string& stage, const std::string& message, int percent) {
  std::lock_guard lock(mu_);
  if (!stage.empty()) stage_ = stage;
  if (!message.empty()) message_ = message;
  percent_ = percent;
}

void ProgressState::markEnded() {
  // Never 0, which means "running"; the first end counts.
  auto now = std::max<std::chrono::steady_clock::rep>(clock_().time_since_epoch().count(), 1);
  std::chrono::steady_clock::rep running = 0;
  endedAt_.compare_exchange_strong(running, now);
}

std::optional<std::chrono::steady_clock::time_point> ProgressState::endedAt() const {
  auto at = endedAt_.load();
  if (at == 0) return std::nullopt;
  // The stored count is turned back into a time point of the same clock, so the registry can
  // compare it directly with clock_().
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
}

void ProgressState::finish() {
  markEnded();
  std::lock_guard lock(mu_);
  done_ = true;
}

void ProgressState::fail(const std::string& error) {
  markEnded();
  std::lock_guard lock(mu_);
  done_ = true;
  if (!error.empty()) errMsg_ = error;
}

nlohmann::json ProgressState::snapshot() const {
  std::lock_guard lock(mu_);
  nlohmann::json j;
  j["done"] = done_;
  if (!errMsg_.empty()) j["error"] = errMsg_;
  j["message"] = message_;
  j["percent"] = percent_;
  j["stage"] = stage_;
  return j;
}

bool ProgressRegistry::expired(const ProgressState& state) const {
  auto ended = state.endedAt();
  // The keep time must be strictly exceeded: a record ended at 1h is still found at 1h10m and is
  // gone at 1h10m1s.
  return ended && clock_() - *ended > kKeepFinished;
}

std::shared_ptr<ProgressState> ProgressRegistry::Register(const std::string& token) {
  auto state = std::make_shared<ProgressState>(clock_);
  std::lock_guard lock(mu_);
  std::erase_if(records_, [this](const auto& entry) { return expired(*entry.second); });
  records_[token] = state;
  return state;
}

std::shared_ptr<ProgressState> ProgressRegistry::Find(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(token);
  if (it == records_.end() || expired(*it->second)) return nullptr;
  return it->second;
}

}  // namespace tavrik::api
