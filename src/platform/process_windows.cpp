#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "platform/spawn_windows.hpp"

namespace tavrik::platform {

namespace win32 {

namespace {

struct Child {
  Handle process;
  Handle job;
};

struct Children {
  std::mutex mu;
  // Shared with callers that wait on or end a child, so that its handles stay open for them
  // when the entry is released meanwhile.
  ChildTable<std::shared_ptr<const Child>> table;  // guarded by mu
};

Children& children() {
  static Children* c = new Children;  // never destroyed: used by detached threads
  return *c;
}

int exitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

// Whether the child `pid` and every process of its own job have ended: nothing is left that its
// handles could still end. The job may still list the child itself for a moment after it ended.
bool finished(int pid, const Child& c) {
  if (::WaitForSingleObject(c.process.get(), 0) != WAIT_OBJECT_0) return false;
  if (!c.job) return true;
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[7];  // room for the ids after the list's first
  } ids{};
  if (!::QueryInformationJobObject(c.job.get(), JobObjectBasicProcessIdList, &ids, sizeof ids,
                                   nullptr))
    return ::GetLastError() != ERROR_MORE_DATA;
  if (ids.list.NumberOfAssignedProcesses > ids.list.NumberOfProcessIdsInList) return false;
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i)
    if ((&ids.list.ProcessIdList[0])[i] != static_cast<ULONG_PTR>(pid)) return false;
  return true;
}

// Releases the entries of children that have finished, keeping their exit codes. The caller
// holds c.mu.
void releaseFinished(Children& c) {
  std::vector<std::pair<int, int>> done;
  c.table.forEachRunning([&](int pid, const std::shared_ptr<const Child>& child) {
    if (finished(pid, *child)) done.emplace_back(pid, exitCodeOf(child->process.get()));
  });
  for (auto [pid, code] : done) c.table.ended(pid, code);
}

}  // namespace

namespace {

// The attribute that limits what a child inherits to the handles given, each once: without it,
// a child would inherit every inheritable handle of ours, a file another thread has open among
// them, and hold it for as long as it runs.
class InheritOnly {
 public:
  explicit InheritOnly(const StdHandles& std) {
    for (HANDLE h : {std.in, std.out, std.err})
      if (h != nullptr && h != INVALID_HANDLE_VALUE &&
          std::find(handles_.begin(), handles_.end(), h) == handles_.end())
        handles_.push_back(h);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (ready_) ::DeleteProcThreadAttributeList(list());
  }

  // Prepares the attribute list. Errors: the system's reason.
  Status init() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return fail(lastErrorText());
    ready_ = true;
    if (!handles_.empty() &&
        !::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail(lastErrorText());
    return {};
  }
  bool inherits() const { return !handles_.empty(); }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool ready_ = false;
};

}  // namespace

Result<Created> createProcess(const Command& cmd, const StdHandles& std, bool hidden, bool ownJob,
                              DWORD extraFlags, bool withSecrets) {
  auto launch = prepareLaunch(cmd, withSecrets);
  if (!launch) return fail(launch.error());
  InheritOnly inherit(std);
  if (auto st = inherit.init(); !st)
    return fail("exec " + utf8Path(launch->program) + ": " + st.error().message);
  STARTUPINFOEXW six{};
  six.lpAttributeList = inherit.list();
  STARTUPINFOW& si = six.StartupInfo;
  si.cb = sizeof six;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = std.in;
  si.hStdOutput = std.out;
  si.hStdError = std.err;
  if (hidden) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
                EXTENDED_STARTUPINFO_PRESENT | extraFlags;
  if (hidden && (extraFlags & DETACHED_PROCESS) == 0) flags |= CREATE_NO_WINDOW;
  Handle job;
  if (ownJob) {
    job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (job) flags |= CREATE_SUSPENDED;
  }
  std::wstring commandLine = launch->commandLine;  // CreateProcessW may write into it
  std::wstring workDir = launch->workDir.wstring();
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(launch->program.wstring().c_str(), commandLine.data(), nullptr,
                             nullptr, inherit.inherits(), flags, launch->environment.data(),
                             workDir.empty() ? nullptr : workDir.c_str(), &si, &pi);
  if (!ok) return fail("exec " + utf8Path(launch->program) + ": " + lastErrorText());
  Handle thread(pi.hThread);
  Created c;
  c.process.reset(pi.hProcess);
  c.pid = pi.dwProcessId;
  if (job) {
    // A job may refuse a process that is already in another one; the child then runs outside.
    if (::AssignProcessToJobObject(job.get(), pi.hProcess)) c.job = std::move(job);
    ::ResumeThread(thread.get());
  }
  return c;
}

Result<int> startChild(const Command& cmd, const StartOptions& opts, bool ownJob) {
  Created child;
  {
    // The handles are inheritable only while this child is being created.
    std::lock_guard lock(inheritMutex());
    auto in = openNullDevice(false);
    if (!in) return fail("exec " + utf8Path(cmd.program) + ": " + in.error().message);
    auto out = openForAppend(opts.stdoutFile);
    if (!out) return fail("exec " + utf8Path(cmd.program) + ": " + out.error().message);
    auto err = openForAppend(opts.stderrFile);
    if (!err) return fail("exec " + utf8Path(cmd.program) + ": " + err.error().message);
    auto created = createProcess(cmd, {in->get(), out->get(), err->get()}, opts.hidden, ownJob);
    if (!created) return fail(created.error());
    child = std::move(*created);
  }
  int pid = static_cast<int>(child.pid);
  auto& c = children();
  std::lock_guard lock(c.mu);
  releaseFinished(c);
  c.table.add(pid,
              std::make_shared<const Child>(Child{std::move(child.process), std::move(child.job)}));
  return pid;
}

namespace {

// The entry of a running child, or null.
std::shared_ptr<const Child> runningChild(int pid) {
  auto& c = children();
  std::lock_guard lock(c.mu);
  auto* child = c.table.find(pid);
  return child ? *child : nullptr;
}

// Releases the entries of the children that have finished, that one among them or not.
void releaseFinished() {
  auto& c = children();
  std::lock_guard lock(c.mu);
  releaseFinished(c);
}

std::optional<int> endedChildStatus(int pid) {
  auto& c = children();
  std::lock_guard lock(c.mu);
  return c.table.endStatus(pid);
}

}  // namespace

}  // namespace win32

namespace {

using win32::exitCodeOf;
using win32::Handle;

class SystemRunner final : public Runner {
 public:
  Result<Output> Run(const Command& cmd) override { return runCommand(cmd); }
};

// A pipe whose one end is inheritable (the child's) and the other not (ours).
struct Pipe {
  Handle read, write;
};

Status makePipe(Pipe& p, bool childReads) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return fail(win32::lastErrorText());
  p.read.reset(r);
  p.write.reset(w);
  ::SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

void drain(HANDLE h, std::string& sink) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

}  // namespace

Runner& systemRunner() {
  static SystemRunner runner;
  return runner;
}

Result<Output> runCommand(const Command& cmd) {
  Pipe in, out, err;
  win32::Created child;
  {
    // The child's ends are inheritable only while this child is being created.
    std::lock_guard lock(win32::inheritMutex());
    for (auto [pipe, childReads] : {std::pair{&in, true}, {&out, false}, {&err, false}})
      if (auto st = makePipe(*pipe, childReads); !st)
        return fail("exec " + win32::utf8Path(cmd.program) + ": " + st.error().message);
    auto created =
        win32::createProcess(cmd, {in.read.get(), out.write.get(), err.write.get()}, true, true);
    if (!created) return fail(created.error());
    child = std::move(*created);
    in.read.reset();
    out.write.reset();
    err.write.reset();
  }

  Output result;
  std::atomic<int> readersLeft{2};
  auto reader = [&readersLeft](HANDLE h, std::string& sink) {
    drain(h, sink);
    --readersLeft;
  };
  std::thread outReader(reader, out.read.get(), std::ref(result.out));
  std::thread errReader(reader, err.read.get(), std::ref(result.err));
  std::thread writer([&] {
    size_t written = 0;
    while (written < cmd.input.size()) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(cmd.input.size() - written, 1 << 20));
      if (!::WriteFile(in.write.get(), cmd.input.data() + written, chunk, &n, nullptr)) break;
      written += n;
    }
    in.write.reset();
  });

  DWORD wait = cmd.timeout.count() > 0 ? static_cast<DWORD>(cmd.timeout.count()) : INFINITE;
  if (::WaitForSingleObject(child.process.get(), wait) == WAIT_TIMEOUT) {
    result.timedOut = true;
    if (child.job) ::TerminateJobObject(child.job.get(), 1);
    ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    // Output still in the pipes is read for a moment; a process that left the job may hold them
    // open for ever, so then the reads are cancelled.
    for (int i = 0; i < 100 && readersLeft > 0; ++i) ::Sleep(10);
    for (int i = 0; readersLeft > 0 && i < 500; ++i) {
      ::CancelSynchronousIo(pthread_gethandle(outReader.native_handle()));
      ::CancelSynchronousIo(pthread_gethandle(errReader.native_handle()));
      ::Sleep(10);
    }
  }
  ::WaitForSingleObject(child.process.get(), INFINITE);
  writer.join();
  outReader.join();
  errReader.join();
  result.exitCode = exitCodeOf(child.process.get());
  return result;
}

Result<int> startProcess(const Command& cmd, const StartOptions& opts) {
  return win32::startChild(cmd, opts, true);
}

Result<int> waitProcess(int pid) {
  win32::releaseFinished();  // every wait also lets go of the children that finished meanwhile
  auto child = pid > 0 ? win32::runningChild(pid) : nullptr;
  if (!child) {
    if (auto code = pid > 0 ? win32::endedChildStatus(pid) : std::nullopt) return *code;
    return fail("wait " + std::to_string(pid) + ": not a child of this process");
  }
  ::WaitForSingleObject(child->process.get(), INFINITE);
  win32::releaseFinished();
  return exitCodeOf(child->process.get());
}

Status killProcess(int pid) {
  if (pid <= 0) return fail("kill " + std::to_string(pid) + ": invalid process id");
  if (auto child = win32::runningChild(pid)) {
    ::TerminateProcess(child->process.get(), 1);
    ::WaitForSingleObject(child->process.get(), INFINITE);
    win32::releaseFinished();
    return {};
  }
  if (win32::endedChildStatus(pid)) return {};  // our child, already gone
  Handle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!h) {
    DWORD e = ::GetLastError();
    if (e == ERROR_INVALID_PARAMETER) return {};  // no such process: already gone
    return fail("kill " + std::to_string(pid) + ": " + win32::errorText(e));
  }
  if (!::TerminateProcess(h.get(), 1)) {
    DWORD e = ::GetLastError();
    if (exitCodeOf(h.get()) != STILL_ACTIVE) return {};
    return fail("kill " + std::to_string(pid) + ": " + win32::errorText(e));
  }
  ::WaitForSingleObject(h.get(), 5000);
  return {};
}

Status signalReload(int pid) {
  return fail("signal " + std::to_string(pid) + ": no reload signal on Windows");
}

Status signalGracefulStop(int pid) {
  return fail("signal " + std::to_string(pid) + ": no graceful stop signal on Windows");
}

void killProcessTree(int pid) {
  if (pid <= 0) return;
  // Not our running child: it has finished with every process of its job, and a live process
  // with its id is another's.
  auto child = win32::runningChild(pid);
  if (!child) return;
  if (child->job) ::TerminateJobObject(child->job.get(), 1);
  ::TerminateProcess(child->process.get(), 1);
  ::WaitForSingleObject(child->process.get(), INFINITE);
  // The other processes of its job end a moment after it; they are gone when this returns.
  for (int i = 0; i < 200 && !win32::finished(pid, *child); ++i) ::Sleep(10);
  win32::releaseFinished();
}

namespace detail {

ChildTableCounts childTableCounts() {
  auto& c = win32::children();
  std::lock_guard lock(c.mu);
  return c.table.counts();
}

}  // namespace detail

}  // namespace tavrik::platform
