#pragma once
// Owns the work that outlives the request that started it (Composer runs, kit bootstraps): each
// task runs on a thread of its own, registered here until it ends, so that callers can wait for
// it and shutdown can finish or abandon it. No thread is ever detached: the destructor joins
// every thread, so the owner must outlive whatever its tasks touch. Any thread may call it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrik::core {

class TaskOwner {
 public:
  TaskOwner() = default;
  ~TaskOwner();  // asks every task to stop, then joins them all
  TaskOwner(const TaskOwner&) = delete;
  TaskOwner& operator=(const TaskOwner&) = delete;

  // Runs `fn` on a new thread, registered under `name` until it returns. `stopping` tells the
  // task that shutdown began; long tasks look at it between steps. False, and nothing runs, once
  // Shutdown has begun.
  bool Start(std::string name, std::function<void(const std::atomic<bool>& stopping)> fn);

  // Waits until no task runs, at most `timeout`; true when none runs.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Refuses new tasks, tells the running ones to stop and waits for them at most `timeout`;
  // the names of those still running then, which are abandoned (left to end on their own while
  // the process exits). A task that calls Shutdown is neither waited for nor named.
  std::vector<std::string> Shutdown(std::chrono::milliseconds timeout);

  // The names of the tasks running now, oldest first.
  std::vector<std::string> Running() const;

 private:
  struct Entry {
    std::string name;
    std::thread thread;
    bool done = false;  // guarded by mu_
  };
  // Joins the threads whose task has ended, so that the table holds running tasks only.
  void reap();
  // Whether a task other than the calling thread's own is still running. mu_ held.
  bool othersRunning() const;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::list<Entry> entries_;  // guarded by mu_
  std::atomic<bool> stopping_{false};
};

}  // namespace tavrik::core
