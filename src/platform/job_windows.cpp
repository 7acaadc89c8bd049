#include "platform/job.hpp"
#include "platform/spawn_windows.hpp"

namespace tavrik::platform {

struct Job::Impl {
  mutable std::mutex mu;
  win32::Handle job;  // guarded by mu; empty once closed (or when it could not be made)
  bool closed = false;
};

Job::Job() : impl_(std::make_unique<Impl>()) {
  win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info))
    return;
  impl_->job = std::move(job);
}

Job::~Job() {
  // Closing the handle would end the members; only Close does that. The system closes it when
  // the process ends.
  (void)impl_->job.release();
}

Result<int> Job::Start(const Command& cmd, const StartOptions& opts) {
  std::lock_guard jobLock(impl_->mu);
  auto pid = win32::startChild(cmd, opts, false);
  if (!pid) return pid;
  if (impl_->job) {
    // Assigned once it runs; a process that cannot be opened or assigned runs outside the job.
    win32::Handle process(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(*pid)));
    if (process) ::AssignProcessToJobObject(impl_->job.get(), process.get());
  }
  return pid;
}

void Job::Close() {
  std::lock_guard lock(impl_->mu);
  impl_->closed = true;
  impl_->job.reset();
}

bool Job::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

}  // namespace tavrik::platform
