#pragma once
// A set of processes tied to the life of this process.

#include <memory>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::platform {

// A set of processes tied to the life of this process. On Windows a job object with kill-on-close:
// the system ends the members when our handle closes, however we end. On POSIX the members are
// started by one spawner thread that lives as long as the process, each with a parent-death
// signal, so they are killed when the process ends in any way. Close kills them. All members are
// safe to call from any thread.
class Job {
 public:
  Job();
  ~Job();  // does not end the members; Close does
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Starts `cmd` as a member; after Close it starts the program as an ordinary child.
  Result<int> Start(const Command& cmd, const StartOptions& opts = {});
  // Kills the members that still run and stops adding new ones. A second call does nothing.
  void Close();
  bool closed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::platform
