/*
 * Gives each task a thread of its own and an entry in a list guarded by mu_. The thread marks its
 * entry done and signals changed_ when its function returns. Joining is deferred: reap, run at
 * each Start and after each WaitIdle, joins ended threads outside the lock, and the destructor
 * joins the rest. Shutdown raises stopping_, waits through WaitIdle and lists the entries still
 * running.
 */
#include "core/tasks.hpp"

namespace tavrik::core {

TaskOwner::~TaskOwner() {
  // Set before the swap: a Start that takes mu_ earlier has its entry swapped out and joined, and
  // one that takes it later sees the flag and refuses.
  stopping_ = true;
  std::list<Entry> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Threads are joined after the lock is released, because each finishing thread takes mu_ to
    // mark itself done.
    all.swap(entries_);
  }
  for (Entry& e : all)
    if (e.thread.joinable()) e.thread.join();
}

bool TaskOwner::Start(std::string name, std::function<void(const std::atomic<bool>& stopping)> fn) {
  reap();
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return false;
  auto entry = entries_.insert(entries_.end(), Entry{std::move(name), {}, false});
  // The entry stays in the list until its thread is joined, so the iterator outlives the task.
  entry->thread = std::thread([this, entry, fn = std::move(fn)] {
    fn(stopping_);
    // Marking done under mu_ lets waiters see the change when the notify wakes them.
    std::lock_guard<std::mutex> done(mu_);
    entry->done = true;
    changed_.notify_all();
  });
  return true;
}

void TaskOwner::reap() {
  std::list<Entry> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      auto next = std::next(it);
      // splice moves the node without invalidating the iterator the finished thread holds. next is
      // taken first because the node leaves entries_.
      if (it->done) ended.splice(ended.end(), entries_, it);
      it = next;
    }
  }
  for (Entry& e : ended) e.thread.join();
}

bool TaskOwner::othersRunning() const {
  const auto self = std::this_thread::get_id();
  for (const Entry& e : entries_)
    if (!e.done && e.thread.get_id() != self) return true;
  return false;
}

bool TaskOwner::WaitIdle(std::chrono::milliseconds timeout) {
  bool idle;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate is rechecked on each notify and at the timeout; false means another task was
    // still running.
    idle = changed_.wait_for(lock, timeout, [this] { return !othersRunning(); });
  }
  reap();
  return idle;
}

std::vector<std::string> TaskOwner::Shutdown(std::chrono::milliseconds timeout) {
  // Raised before waiting so that cooperative tasks see it and can end within the timeout.
  stopping_ = true;
  (void)WaitIdle(timeout);
  // A task that shuts the owner down is finishing that work, not abandoned: it is not named.
  const auto self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  for (const Entry& e : entries_)
    if (!e.done && e.thread.get_id() != self) names.push_back(e.name);
  return names;
}

std::vector<std::string> TaskOwner::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  for (const Entry& e : entries_)
    if (!e.done) names.push_back(e.name);
  return names;
}

}  // namespace tavrik::core
