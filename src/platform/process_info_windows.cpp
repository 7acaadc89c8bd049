// The system headers below need windows.h first.
// clang-format off
#include "platform/win32.hpp"
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include <map>
#include <set>

#include "platform/files.hpp"
#include "platform/process_info.hpp"
#include "platform/spawn_windows.hpp"

namespace tavrik::platform {

using win32::Handle;

namespace {

// The full path of a process's program file; empty when it cannot be read.
std::filesystem::path imagePath(HANDLE process) {
  // 32768 wide characters fits the longest extended-length path.
  wchar_t buf[32768];
  // n is in-out: the buffer size going in, and the characters written without the terminator
  // coming out.
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!::QueryFullProcessImageNameW(process, 0, buf, &n)) return {};
  return std::filesystem::path(std::wstring(buf, n));
}

double fileTimeSeconds(const FILETIME& t) {
  ULARGE_INTEGER v;
  v.LowPart = t.dwLowDateTime;
  v.HighPart = t.dwHighDateTime;
  // FILETIME is a 64-bit count of 100-nanosecond ticks, so 25,000,000 ticks is 2.5 s. For points
  // in time only differences are meaningful.
  return static_cast<double>(v.QuadPart) / 1e7;  // 100-nanosecond units
}

}  // namespace

bool isProcessAlive(int pid) {
  if (pid <= 0) return false;
  Handle h(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // The full query right is tried first. The limited right is granted for more processes, for
  // example those of other users.
  if (!h) h.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return false;
  DWORD code = 0;
  // A running process reports STILL_ACTIVE as its exit code.
  if (!::GetExitCodeProcess(h.get(), &code)) return false;
  return code == STILL_ACTIVE;
}

Result<ProcessUsage> processUsage(int pid) {
  // PROCESS_VM_READ together with the query right is what GetProcessMemoryInfo needs. No handle is
  // opened for a pid of 0 or less.
  Handle h(pid > 0 ? ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE,
                                   static_cast<DWORD>(pid))
                   : nullptr);
  if (!h || !isProcessAlive(pid)) return fail("process " + std::to_string(pid) + " is not running");
  ProcessUsage u;
  PROCESS_MEMORY_COUNTERS mem{};
  if (::GetProcessMemoryInfo(h.get(), &mem, sizeof mem))
    u.memoryMB = static_cast<double>(mem.WorkingSetSize) / (1024.0 * 1024.0);
  FILETIME created, exited, kernel, user, now;
  if (::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) {
    ::GetSystemTimeAsFileTime(&now);
    // Both times count from the same epoch, so the difference is the process's lifetime in
    // seconds. Kernel plus user time over that lifetime is the average share, as on POSIX.
    double elapsed = fileTimeSeconds(now) - fileTimeSeconds(created);
    double cpu = fileTimeSeconds(kernel) + fileTimeSeconds(user);
    if (elapsed > 0) u.cpuPercent = 100.0 * cpu / elapsed;
  }
  return u;
}

std::vector<int> childProcesses(int pid) {
  std::vector<int> out;
  if (pid <= 0) return out;
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return out;
  PROCESSENTRY32W e{};
  // dwSize must be set before Process32FirstW, or the enumeration fails.
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e))
    if (e.th32ParentProcessID == static_cast<DWORD>(pid) &&
        isProcessAlive(static_cast<int>(e.th32ProcessID)))
      out.push_back(static_cast<int>(e.th32ProcessID));
  return out;
}

// Another process's command line is not read on Windows.
std::string processCommandLine(int) { return ""; }

void killProcessesUnder(std::string_view imageName, const std::filesystem::path& baseDir) {
  if (baseDir.empty()) return;
  // szExeFile holds the file name with its extension, hence ".exe". CompareStringOrdinal with TRUE
  // compares case-insensitively.
  const std::wstring wanted = win32::toWide(std::string(imageName) + ".exe");
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return;
  struct Proc {
    DWORD ppid;
    bool matches;
  };
  std::map<DWORD, Proc> procs;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    bool matches = false;
    if (::CompareStringOrdinal(e.szExeFile, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
      // On Windows the program file itself lies under the base directory.
      Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
      // A process whose handle cannot be opened is never matched.
      if (h) matches = files::isStrictlyInside(imagePath(h.get()), baseDir, true);
    }
    procs[e.th32ProcessID] = {e.th32ParentProcessID, matches};
  }
  // The matching processes and all their descendants.
  std::set<DWORD> doomed;
  for (auto& [pid, p] : procs)
    if (p.matches) doomed.insert(pid);
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [pid, p] : procs)
      if (!doomed.count(pid) && doomed.count(p.ppid)) grew = doomed.insert(pid).second || grew;
  }
  doomed.erase(::GetCurrentProcessId());
  // Unlike POSIX, there is no wait here for the processes to disappear, and a failure to kill one
  // is ignored.
  for (DWORD pid : doomed) (void)killProcess(static_cast<int>(pid));
}

int currentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

std::filesystem::path currentProgramPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A return of 0 is a failure. A return equal to the buffer size means the path was truncated.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return std::filesystem::path(buf);
}

std::string processImageName(int pid) {
  if (pid <= 0) return "";
  Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!h) return "";
  DWORD code = 0;
  if (!::GetExitCodeProcess(h.get(), &code) || code != STILL_ACTIVE) return "";
  // Only the file stem is kept, so "C:\\php\\php.exe" gives "php".
  return win32::utf8Path(imagePath(h.get()).stem());
}

// Windows has no process groups, so this is always 0.
int processGroup(int) { return 0; }

}  // namespace tavrik::platform
