#include "api/progress.hpp"

namespace tavrik::api {

void ProgressState::update(const std::string& stage, const std::string& message, int percent) {
  std::lock_guard lock(mu_);
  if (!stage.empty()) stage_ = stage;
  if (!message.empty()) message_ = message;
  percent_ = percent;
}

void ProgressState::finish() {
  std::lock_guard lock(mu_);
  done_ = true;
}

void ProgressState::fail(const std::string& error) {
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

std::shared_ptr<ProgressState> ProgressRegistry::Register(const std::string& token) {
  auto state = std::make_shared<ProgressState>();
  std::lock_guard lock(mu_);
  records_[token] = state;
  return state;
}

std::shared_ptr<ProgressState> ProgressRegistry::Find(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(token);
  return it == records_.end() ? nullptr : it->second;
}

}  // namespace tavrik::api
