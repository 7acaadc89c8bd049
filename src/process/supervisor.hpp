#pragma once
// The job supervisor ties child processes to the life of the server: its members end when Close
// is called and equally when the server process ends in any other way (crash, forced kill).
// Only the MySQL server is started through it; the other services outlive a crash on purpose.

#include <memory>

#include "core/error.hpp"
#include "platform/job.hpp"
#include "platform/process.hpp"

namespace tavrik::process {

// Owns the platform job. AttachCmd and Close are serialised by the job's own lock and may be
// called from any thread; the service manager calls AttachCmd with its own lock held (order:
// service manager, then supervisor).
class JobSupervisor {
 public:
  JobSupervisor();
  JobSupervisor(const JobSupervisor&) = delete;
  JobSupervisor& operator=(const JobSupervisor&) = delete;

  // Starts the command hidden, as a member of the job, and returns its process id. After Close
  // the program still starts, outside the job. A start failure is returned unchanged.
  Result<int> AttachCmd(const platform::Command& cmd, const platform::StartOptions& opts = {});

  // Ends every member still running. A second call does nothing.
  void Close();
  bool closed() const;

 private:
  platform::Job job_;
};

// Creates the supervisor. It cannot fail on POSIX; the result keeps the shape callers expect
// from platforms where creating the job can.
Result<std::shared_ptr<JobSupervisor>> NewJobSupervisor();

// True while the process with that id runs: false for ids <= 0 (no system call) and for a
// process that has exited. Any thread, no lock.
bool isProcessAlive(int pid);

}  // namespace tavrik::process
