#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/job.hpp"
#include "platform/process_info.hpp"
#include "platform/spawn_posix.hpp"

namespace tavrik::platform {

using posix::forkExec;
using posix::prepare;
using posix::Prepared;

namespace {

// The one thread that forks job members. It lives as long as the process, because the
// parent-death signal follows the forking thread, not the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner;  // never destroyed: its thread outlives static destructors
    return *s;
  }
  Result<int> spawn(const Prepared& p) {
    auto task =
        std::make_shared<std::packaged_task<Result<int>()>>([&p] { return forkExec(p, true); });
    auto result = task->get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }
  [[noreturn]] void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

struct Job::Impl {
  mutable std::mutex mu;
  bool closed = false;    // guarded by mu
  std::set<int> members;  // guarded by mu; the members that ran when the last one started
};

Job::Job() : impl_(std::make_unique<Impl>()) {}
Job::~Job() = default;

Result<int> Job::Start(const Command& cmd, const StartOptions& opts) {
  auto p = prepare(cmd, opts);
  if (!p) return fail(p.error());
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return forkExec(**p, false);
  auto pid = Spawner::instance().spawn(**p);
  if (!pid) return pid;
  // Members that have ended leave the set, so that it does not grow with every restart of a
  // member and Close never meets an id the system has given to another process.
  std::erase_if(impl_->members, [](int member) {
    return posix::reapChild(member, false, nullptr) != posix::ChildState::kRunning;
  });
  impl_->members.insert(*pid);
  return pid;
}

void Job::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  impl_->closed = true;
  for (int pid : impl_->members)
    if (isProcessAlive(pid)) (void)killProcess(pid);
  impl_->members.clear();
}

bool Job::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

}  // namespace tavrik::platform
