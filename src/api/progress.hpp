#pragma once
// Progress of site creations, kept per client-chosen token for the life of the process.
// The registry lock is held only for one insert or look-up, never together with a record's lock.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "domain/json.hpp"

namespace tavrik::api {

// One creation's last report. Every operation takes the record's own lock, so a snapshot never
// mixes two reports. Any thread may call it.
class ProgressState {
 public:
  // Sets the stage and the message only when they are not empty; the percent always.
  void update(const std::string& stage, const std::string& message, int percent);
  void finish();
  void fail(const std::string& error);
  // {"done", "error" (only when failed), "message", "percent", "stage"}
  nlohmann::json snapshot() const;

 private:
  mutable std::mutex mu_;
  std::string stage_ = "start";          // guarded by mu_
  std::string message_ = "Starting...";  // guarded by mu_
  int percent_ = 0;                      // guarded by mu_
  bool done_ = false;                    // guarded by mu_
  std::string errMsg_;                   // guarded by mu_
};

class ProgressRegistry {
 public:
  // A fresh record under the token, replacing any earlier one.
  std::shared_ptr<ProgressState> Register(const std::string& token);
  // The record, or null for a token never registered.
  std::shared_ptr<ProgressState> Find(const std::string& token) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ProgressState>> records_;  // guarded by mu_
};

}  // namespace tavrik::api
