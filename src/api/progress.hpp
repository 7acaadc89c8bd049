#pragma once
// Progress of site creations, kept per client-chosen token. A record stays readable while its
// creation runs and for kKeepFinished after it ended, then it is dropped, so memory does not grow
// with every creation. The registry lock is held only for one insert or look-up (with the pruning
// of ended records), never together with a record's lock.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/json.hpp"

namespace tavrik::api {

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// How long a record stays after its creation ended (done or failed).
inline constexpr std::chrono::minutes kKeepFinished{10};

// One creation's last report. Every operation takes the record's own lock, so a snapshot never
// mixes two reports. Any thread may call it.
class ProgressState {
 public:
  explicit ProgressState(ProgressClock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // Sets the stage and the message only when they are not empty; the percent always.
  void update(const std::string& stage, const std::string& message, int percent);
  void finish();
  void fail(const std::string& error);
  // {"done", "error" (only when failed), "message", "percent", "stage"}
  nlohmann::json snapshot() const;
  // When finish or fail was first called; nullopt while the creation runs. Lock-free, so the
  // registry may read it under its own lock.
  std::optional<std::chrono::steady_clock::time_point> endedAt() const;

 private:
  void markEnded();

  const ProgressClock clock_;
  std::atomic<std::chrono::steady_clock::rep> endedAt_{0};  // 0: still running
  mutable std::mutex mu_;
  std::string stage_ = "start";          // guarded by mu_
  std::string message_ = "Starting...";  // guarded by mu_
  int percent_ = 0;                      // guarded by mu_
  bool done_ = false;                    // guarded by mu_
  std::string errMsg_;                   // guarded by mu_
};

class ProgressRegistry {
 public:
  explicit ProgressRegistry(ProgressClock clock = std::chrono::steady_clock::now)
      : clock_(std::move(clock)) {}

  // A fresh record under the token, replacing any earlier one; drops the records that ended more
  // than kKeepFinished ago.
  std::shared_ptr<ProgressState> Register(const std::string& token);
  // The record, or null for a token never registered or dropped.
  std::shared_ptr<ProgressState> Find(const std::string& token) const;

 private:
  bool expired(const ProgressState& state) const;

  const ProgressClock clock_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<ProgressState>> records_;  // guarded by mu_
};

}  // namespace tavrik::api
