#pragma once
// The table of the children started by startProcess or a Job, shared by the POSIX and Windows
// process facilities. A child is in it, with what the platform keeps for it (a handle on
// Windows), from its start until it is found ended; then only its exit status is kept, among
// those of the last kRememberedEnds children to end, so that a wait after the end still has the
// answer. The table therefore holds no more than the children that run plus that many. Not
// locked: its owner serialises every call.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/process.hpp"

namespace tavrik::platform {

template <class Running>
class ChildTable {
 public:
  static constexpr std::size_t kRememberedEnds = 64;

  // Records a child that now runs; an ended child that had the same id is forgotten.
  void add(int pid, Running running) {
    forgetEnd(pid);
    running_.insert_or_assign(pid, std::move(running));
  }

  // What is kept for a running child; null when `pid` is not one.
  Running* find(int pid) {
    auto it = running_.find(pid);
    return it == running_.end() ? nullptr : &it->second;
  }

  // Releases a child's entry and keeps its exit status; a second call for the same child only
  // replaces the status.
  void ended(int pid, int status) {
    running_.erase(pid);
    for (auto& end : ends_)
      if (end.first == pid) {
        end.second = status;
        return;
      }
    ends_.emplace_back(pid, status);
    if (ends_.size() > kRememberedEnds) ends_.pop_front();
  }

  // The exit status of an ended child, while it is remembered.
  std::optional<int> endStatus(int pid) const {
    for (const auto& end : ends_)
      if (end.first == pid) return end.second;
    return std::nullopt;
  }

  // Calls `f(pid, running)` for each running child.
  template <class F>
  void forEachRunning(F f) {
    for (auto& [pid, running] : running_) f(pid, running);
  }

  detail::ChildTableCounts counts() const { return {running_.size(), ends_.size()}; }

 private:
  void forgetEnd(int pid) {
    for (auto it = ends_.begin(); it != ends_.end(); ++it)
      if (it->first == pid) {
        ends_.erase(it);
        return;
      }
  }

  std::map<int, Running> running_;
  std::deque<std::pair<int, int>> ends_;  // pid and exit status, oldest first
};

}  // namespace tavrik::platform
