#pragma once
// What the Windows process facilities share: creating a process hidden with given standard
// handles, and starting a child recorded in the table of those started by startProcess or a Job,
// which keeps their handles until they and the processes of their own job have ended.

#include "platform/win32.hpp"

namespace tavrik::platform::win32 {

struct StdHandles {
  HANDLE in = nullptr, out = nullptr, err = nullptr;  // inheritable
};

struct Created {
  Handle process;
  DWORD pid = 0;
  Handle job;  // the child's own job (its process tree), when one could be made
};

// Creates the process with these standard handles, the only handles of ours it inherits (an
// inheritable handle that another thread has open meanwhile stays ours), and no window (`hidden`),
// in a process group of its own so that a console interrupt aimed at us does not reach it. `ownJob`
// puts it, before it runs, in a job of its own, which later ends it with every process it started.
// `extraFlags` are added to the creation flags. The child inherits our secret settings only when
// `withSecrets`. Errors: "exec <program>: <reason>".
Result<Created> createProcess(const Command& cmd, const StdHandles& std, bool hidden, bool ownJob,
                              DWORD extraFlags = 0, bool withSecrets = false);

// Starts `cmd` with standard input from the null device and its output appended to the files of
// `opts`, as createProcess does, and records it in the table of children. Returns its id.
Result<int> startChild(const Command& cmd, const StartOptions& opts, bool ownJob);

}  // namespace tavrik::platform::win32
