/*
 * Wraps a platform job. AttachCmd starts each command hidden inside the job, Close and closed pass
 * straight to it, and isProcessAlive forwards to the platform check.
 */
#include "process/supervisor.hpp"

#include "platform/process_info.hpp"

namespace tavrik::process {

JobSupervisor::JobSupervisor() = default;

Result<int> JobSupervisor::AttachCmd(const platform::Command& cmd,
                                     const platform::StartOptions& opts) {
  // A copy, so the caller's options stay as they were. hidden is forced on whatever was passed.
  platform::StartOptions hidden = opts;
  hidden.hidden = true;
  return job_.Start(cmd, hidden);
}

void JobSupervisor::Close() { job_.Close(); }

bool JobSupervisor::closed() const { return job_.closed(); }

Result<std::shared_ptr<JobSupervisor>> NewJobSupervisor() {
  return std::make_shared<JobSupervisor>();
}

bool isProcessAlive(int pid) { return platform::isProcessAlive(pid); }

}  // namespace tavrik::process
