/*
 * Tests the POSIX process facilities: runCommand's capture, input, time-out and signal set-up;
 * startProcess, waitProcess, killProcess and killProcessTree on detached children; the bound on
 * the child table; the process queries; the lifetime of a Job; and the pure builders of elevated
 * copy commands and Windows command lines. Many tests start shell one-liners that write pids or
 * output into a TempDir and then poll with eventually, because detached children run on their own.
 * The tests end the long sleeps they start.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "core/strings.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/job.hpp"
#include "platform/process_info.hpp"
#include "platform/process_table.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using tavrik::testing::eventually;
using tavrik::testing::TempDir;
using namespace tavrik::platform;
namespace strings = tavrik::strings;

namespace {
// An unreadable file reads as "", so polling for non-empty text waits until the child has written
// it.
std::string readText(const fs::path& p) { return tavrik::files::readFile(p).value_or(""); }
}  // namespace

TEST(RunCommand, PassesArgumentsWithoutAShellAndCapturesBothStreams) {
  // "x" becomes $0, so "$@" is "a b", "$HOME;" and "". Each is printed followed by '|'. The
  // literal $HOME and the kept empty argument show that no shell parsed the arguments.
  auto r = runCommand(
      {"sh", {"-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "x", "a b", "$HOME;", ""}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "a b|$HOME;||");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
}

TEST(RunCommand, WorkDirEnvironmentAndInput) {
  auto r = runCommand(
      {"sh", {"-c", "pwd; echo \"$TAVRIK_X\"; cat"}, "/tmp", {{"TAVRIK_X", "v=1"}}, "from stdin"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "/tmp\nv=1\nfrom stdin");
}

TEST(RunCommand, MissingProgramIsAnError) {
  auto r = runCommand({"/nonexistent/prog", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "exec /nonexistent/prog: no such file or directory");
  auto q = runCommand({"tavrik-no-such-program", {}});
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message, "exec tavrik-no-such-program: executable file not found in $PATH");
}

TEST(RunCommand, TimeOutEndsTheProgramWithEverythingItStarted) {
  // The shell starts a worker in its group, reports it and waits far longer than allowed.
  Command cmd{"sh", {"-c", "sleep 60 & echo $!; echo waiting >&2; wait"}};
  cmd.timeout = std::chrono::milliseconds(300);
  auto r = runCommand(cmd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->timedOut);
  // A child ended by a signal reports 128 plus the signal number, here 137.
  EXPECT_EQ(r->exitCode, 128 + SIGKILL);
  EXPECT_EQ(r->err, "waiting\n");
  ASSERT_FALSE(r->out.empty());
  // The worker's pid comes from the shell's echo of $!. The worker was in the killed group, so it
  // must vanish too.
  int worker = std::stoi(r->out);
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(worker); }));
}

TEST(RunCommand, ProgramThatEndsInTimeIsNotTimedOut) {
  Command cmd{"sh", {"-c", "cat; exit 5"}, {}, {}, "fed"};
  // 60 s is far longer than cat needs, so the child ends on its own with 5.
  cmd.timeout = std::chrono::seconds(60);
  auto r = runCommand(cmd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(r->exitCode, 5);
  EXPECT_EQ(r->out, "fed");
}

TEST(RunCommand, ProgramsGetTheDefaultBrokenPipeSignal) {
  // We ignore SIGPIPE ourselves; a pipeline in a child must still end its writer.
  ::signal(SIGPIPE, SIG_IGN);
  auto r = runCommand({"sh", {"-c", "yes | head -n 1"}});
  ::signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "y\n");
  EXPECT_EQ(r->err, "");  // not "yes: standard output: Broken pipe"
}

namespace {

// A descriptor of ours that is not marked close-on-exec, as libraries (and std::fstream) leave
// them: a file and a listening socket, the kind that kept a port busy across a restart.
struct LeakyDescriptors {
  // Opened without O_CLOEXEC, so only runCommand's close-from-3 step keeps this descriptor from
  // the child.
  int file = ::open("/dev/null", O_RDONLY);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ~LeakyDescriptors() {
    ::close(file);
    ::close(listener);
  }
  // A shell line that prints which of our descriptors the shell itself holds.
  std::string probe() const {
    // test -e on /proc/self/fd/N succeeds only if the shell holds that descriptor. The line
    // "checked" alone means none was inherited.
    return "for fd in " + std::to_string(file) + " " + std::to_string(listener) +
           "; do test -e /proc/self/fd/$fd && echo \"$fd inherited\"; done; echo checked";
  }
};

}  // namespace

TEST(Children, InheritNoDescriptorOfOursAboveStandardError) {
  LeakyDescriptors leaky;
  // Both descriptors must sit above the three standard ones, which the child does receive.
  ASSERT_GE(leaky.file, 3);
  ASSERT_GE(leaky.listener, 3);
  TempDir dir("proc");
  Job job;
  struct Case {
    const char* how;
    std::function<std::string()> run;
  } cases[] = {
      {"runCommand",
       [&] {
         auto r = runCommand({"sh", {"-c", leaky.probe()}});
         return r ? r->out : r.error().message;
       }},
      {"startProcess",
       [&] {
         fs::path log = dir.path() / "start.log";
         auto pid = startProcess({"sh", {"-c", leaky.probe()}}, {log, log});
         if (!pid) return pid.error().message;
         (void)waitProcess(*pid);
         return readText(log);
       }},
      {"Job",
       [&] {
         fs::path log = dir.path() / "job.log";
         auto pid = job.Start({"sh", {"-c", leaky.probe()}}, {log, log});
         if (!pid) return pid.error().message;
         // The Job's child is not waited on through waitProcess, so the test polls until it is
         // gone before reading its log.
         EXPECT_TRUE(eventually([&] { return !isProcessAlive(*pid); }));
         return readText(log);
       }},
  };
  // Each way of starting must print exactly "checked".
  for (const auto& c : cases) EXPECT_EQ(c.run(), "checked\n") << c.how;
  job.Close();
}

// ---- Long-running programs -------------------------------------------------------------------

TEST(StartProcess, RunsDetachedWithWorkDirEnvironmentAndOutputFiles) {
  TempDir dir("proc");
  Command cmd{"sh",
              {"-c", "pwd; echo \"$TAVRIK_Y\"; echo bad >&2; exit 4"},
              dir.path(),
              {{"TAVRIK_Y", "yes"}},
              {}};
  // The two paths receive standard output and standard error.
  auto pid = startProcess(cmd, {dir.path() / "out.log", dir.path() / "err.log"});
  ASSERT_TRUE(pid) << pid.error().message;
  auto status = waitProcess(*pid);
  ASSERT_TRUE(status);
  // A normal exit is reported as the plain exit code.
  EXPECT_EQ(*status, 4);
  EXPECT_EQ(readText(dir.path() / "out.log"), dir.path().string() + "\nyes\n");
  EXPECT_EQ(readText(dir.path() / "err.log"), "bad\n");
  EXPECT_FALSE(isProcessAlive(*pid));
}

TEST(StartProcess, MissingProgramAndMissingWorkDirAreErrors) {
  auto a = startProcess({"/nonexistent/prog", {}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "exec /nonexistent/prog: no such file or directory");
  auto b = startProcess({"tavrik-no-such-program", {}});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "exec tavrik-no-such-program: executable file not found in $PATH");
  // A missing working directory gives the same ENOENT text as a missing program.
  auto c = startProcess({"/bin/true", {}, "/nonexistent/dir"});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "exec /bin/true: no such file or directory");
}

// What each way of starting a program hands it: our environment without the secret settings,
// plus whatever the command gives, a secret setting included.
TEST(Children, DoNotInheritSecretSettings) {
  const char* secrets[] = {"TAVRIK_MYSQL_ROOT_PASSWORD", "TAVRIK_WP_ADMIN_PASSWORD",
                           "TAVRIK_DOCKER_DB_PASSWORD", "WAVESPEED_API_KEY"};
  for (const char* s : secrets) ::setenv(s, "leaked-secret", 1);
  ::setenv("TAVRIK_PLAIN_SETTING", "kept", 1);
  TempDir dir("env");
  // The command sets one of the secret names itself, and that value must reach the child.
  const Command cmd{"sh", {"-c", "env"}, {}, {{"TAVRIK_WP_ADMIN_PASSWORD", "given"}}, {}};
  auto viaJob = [&]() -> std::string {
    Job job;
    auto pid = job.Start(cmd, {dir.path() / "job.log"});
    if (!pid || !waitProcess(*pid)) return "start failed";
    return readText(dir.path() / "job.log");
  };
  const std::pair<const char*, std::function<std::string()>> starters[] = {
      {"runCommand",
       [&] {
         auto r = runCommand(cmd);
         return r ? r->out : "start failed";
       }},
      {"startProcess",
       [&]() -> std::string {
         auto pid = startProcess(cmd, {dir.path() / "start.log"});
         if (!pid || !waitProcess(*pid)) return "start failed";
         return readText(dir.path() / "start.log");
       }},
      {"Job::Start", viaJob}};
  for (const auto& [how, start] : starters) {
    // The leading newline lets "\nNAME=" match the first line of env's output as well.
    const std::string env = "\n" + start();
    EXPECT_EQ(env.find("leaked-secret"), std::string::npos) << how << env;
    EXPECT_NE(env.find("\nTAVRIK_PLAIN_SETTING=kept\n"), std::string::npos) << how << env;
    EXPECT_NE(env.find("\nTAVRIK_WP_ADMIN_PASSWORD=given\n"), std::string::npos) << how << env;
    // PATH must still be passed on after the secrets are filtered out.
    EXPECT_NE(env.find("\nPATH="), std::string::npos) << how << env;
  }
  for (const char* s : secrets) ::unsetenv(s);
  ::unsetenv("TAVRIK_PLAIN_SETTING");
}

TEST(IsProcessAlive, FalseForNonPositiveAndExitedPids) {
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(isProcessAlive(-1));
  auto pid = startProcess({"/bin/true", {}});
  ASSERT_TRUE(pid);
  // Not reaped by anyone but isProcessAlive itself: the exited child must not count as alive.
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(*pid); }));
  // Our own process is alive, yet it is not our child.
  EXPECT_TRUE(isProcessAlive(static_cast<int>(::getpid())));
}

TEST(KillProcess, EndsAChildAndReapsIt) {
  auto pid = startProcess({"sleep", {"60"}});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(isProcessAlive(*pid));
  ASSERT_TRUE(killProcess(*pid));
  EXPECT_FALSE(isProcessAlive(*pid));
  // The status comes back even after killProcess has reaped the child, because the child table
  // remembers it.
  EXPECT_EQ(*waitProcess(*pid), 128 + 9);
  // The second kill meets ESRCH, which killProcess does not treat as an error.
  EXPECT_TRUE(killProcess(*pid));  // already gone: not an error
}

namespace {

// A shell started in `dir` that starts a worker in its group, reports the worker's pid and waits
// for it. Zeros when either could not be had.
struct LeaderAndWorker {
  int leader = 0;
  int worker = 0;
};
LeaderAndWorker startLeaderAndWorker(const fs::path& dir) {
  // worker.pid is written relative to dir, which is the shell's working directory.
  auto pid = startProcess({"sh", {"-c", "sleep 60 & echo $! > worker.pid; wait"}, dir, {}, {}});
  if (!pid) return {};
  // {*pid, 0} is returned when the worker's pid never appeared.
  if (!eventually([&] { return !readText(dir / "worker.pid").empty(); })) return {*pid, 0};
  return {*pid, std::stoi(readText(dir / "worker.pid"))};
}

}  // namespace

TEST(KillProcessTree, EndsWorkersLeftBehindByADeadLeader) {
  TempDir dir("proc");
  // The leader dies; the worker keeps its group.
  auto [leader, worker] = startLeaderAndWorker(dir.path());
  ASSERT_GT(leader, 0);
  ASSERT_GT(worker, 0);
  // Only the leader is ended. The worker keeps the group, whose id stays reserved.
  ASSERT_TRUE(killProcess(leader));
  EXPECT_TRUE(isProcessAlive(worker));
  // The leader is reaped and its id names no process, so killProcessTree goes on to kill the group
  // the worker still holds.
  killProcessTree(leader);
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(worker); }));
}

TEST(KillProcessTree, LeavesAloneALiveProcessThatIsNotOurChild) {
  TempDir dir("proc");
  // The worker is the shell's child, not ours, as a process that took an ended child's id is.
  auto [leader, worker] = startLeaderAndWorker(dir.path());
  ASSERT_GT(leader, 0);
  ASSERT_GT(worker, 0);
  // The worker is alive but is not our child, so killProcessTree must return without signalling
  // anything.
  killProcessTree(worker);
  EXPECT_TRUE(isProcessAlive(worker));
  EXPECT_TRUE(isProcessAlive(leader));
  killProcessTree(leader);
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(worker); }));
}

// Every way of starting a child and of finding it ended: the table keeps a child while it runs
// and drops it once reaped, but for the exit statuses of the last few.
TEST(ChildTable, DoesNotGrowWithChildrenThatEnded) {
  constexpr size_t kRemembered = ChildTable<int>::kRememberedEnds;
  const auto before = detail::childTableCounts();
  Job job;
  // The starters alternate, and each reaper serves two children in a row. For i = 0 to 7 this
  // gives the pairs (0,0), (1,0), (0,1), (1,1), (0,2), (1,2), (0,3), (1,3), so every reaper meets
  // both starters.
  const std::function<tavrik::Result<int>(const Command&)> starters[] = {
      [](const Command& c) { return startProcess(c); },
      [&job](const Command& c) { return job.Start(c); }};
  const std::function<void(int)> reapers[] = {
      [](int pid) { EXPECT_TRUE(waitProcess(pid)); },
      [](int pid) { EXPECT_TRUE(eventually([&] { return !isProcessAlive(pid); })); },
      [](int pid) { EXPECT_TRUE(killProcess(pid)); }, [](int pid) { killProcessTree(pid); }};
  int last = 0;
  // 192 children, three times the remembered count, so the oldest remembered ends must be dropped.
  for (size_t i = 0; i < 3 * kRemembered; ++i) {
    auto pid = starters[i % 2]({"sh", {"-c", "exit 3"}});
    ASSERT_TRUE(pid) << pid.error().message;
    EXPECT_EQ(detail::childTableCounts().running, before.running + 1);
    reapers[(i / 2) % 4](*pid);
    last = *pid;
  }
  auto after = detail::childTableCounts();
  EXPECT_EQ(after.running, before.running);
  // Ended entries are capped at 64 however many children ended.
  EXPECT_LE(after.ended, kRemembered);
  // The last one was killed or ended by itself with 3; either way its status is still known.
  auto status = waitProcess(last);
  ASSERT_TRUE(status) << status.error().message;
  // The last child, i = 191, has (191 / 2) % 4 = 3, so it goes to killProcessTree. It may be
  // killed before it exits with 3.
  EXPECT_TRUE(*status == 3 || *status == 128 + SIGKILL) << *status;
  job.Close();
}

TEST(ChildProcesses, ListsTheLiveChildrenOfEveryThread) {
  TempDir dir("proc");
  auto shell = startProcess({"sh",
                             {"-c", "sleep 60 & a=$!; sleep 60 & echo \"$a $!\" > kids; wait"},
                             dir.path(),
                             {},
                             {}});
  ASSERT_TRUE(shell);
  ASSERT_TRUE(eventually([&] { return !readText(dir.path() / "kids").empty(); }));
  std::vector<int> kids;
  for (const auto& id : strings::split(strings::trim(readText(dir.path() / "kids")), ' '))
    kids.push_back(std::stoi(id));
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Sorted, because the order of the listing is not fixed.
  EXPECT_EQ(sorted(childProcesses(*shell)), sorted(kids));
  // A child forked by another thread of ours, while that thread lives, is ours as well.
  std::promise<int> started;
  std::promise<void> done;
  // The forking thread must stay alive while the list is read, because the kernel lists children
  // per thread.
  std::thread forker([&] {
    auto nap = startProcess({"sleep", {"60"}});
    started.set_value(nap ? *nap : -1);
    done.get_future().wait();
  });
  int nap = started.get_future().get();
  auto ours = childProcesses(static_cast<int>(::getpid()));
  done.set_value();
  forker.join();
  EXPECT_NE(std::find(ours.begin(), ours.end(), nap), ours.end());
  EXPECT_NE(std::find(ours.begin(), ours.end(), *shell), ours.end());
  killProcessTree(nap);
  // The shell reaps the killed child in its wait, and until then the zombie is excluded, so the
  // test polls.
  ASSERT_TRUE(runCommand({"kill", {"-9", std::to_string(kids[0])}}));
  EXPECT_TRUE(eventually([&] { return childProcesses(*shell) == std::vector<int>{kids[1]}; }))
      << "an ended child is no longer listed";
  killProcessTree(*shell);
  // After the tree is killed, the shell has no listed children.
  EXPECT_TRUE(childProcesses(*shell).empty());
  EXPECT_TRUE(childProcesses(0).empty());
}

TEST(ProcessUsage, ReportsResidentMemoryOfARunningProcess) {
  auto usage = processUsage(static_cast<int>(::getpid()));
  ASSERT_TRUE(usage) << usage.error().message;
  // Our own process holds more than 0.5 MB resident.
  EXPECT_GT(usage->memoryMB, 0.5);
  EXPECT_GE(usage->cpuPercent, 0.0);
  auto gone = processUsage(0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "process 0 is not running");
}

TEST(KillProcessesUnder, EndsOnlyProcessesNamingTheBaseDirectory) {
  TempDir base("proc"), other("proc");
  // The same binary under the same name in two directories tells the directory test apart from the
  // name test.
  fs::copy_file("/bin/sleep", base.path() / "tavrik-nap");
  fs::copy_file("/bin/sleep", other.path() / "tavrik-nap");
  auto ours = startProcess({base.path() / "tavrik-nap", {"60"}});
  auto theirs = startProcess({other.path() / "tavrik-nap", {"60"}});
  // The shell's command line names the base directory as $0, but its name is sh, so it must
  // survive.
  auto sameDirOtherName = startProcess({"sh", {"-c", "sleep 60", base.path().string()}});
  ASSERT_TRUE(ours && theirs && sameDirOtherName);
  killProcessesUnder("tavrik-nap", base.path());
  EXPECT_FALSE(isProcessAlive(*ours));
  EXPECT_TRUE(isProcessAlive(*theirs));
  EXPECT_TRUE(isProcessAlive(*sameDirOtherName));
  killProcessTree(*theirs);
  killProcessTree(*sameDirOtherName);
}

TEST(Job, CloseKillsMembersAndASecondCloseDoesNothing) {
  Job job;
  auto pid = job.Start({"sleep", {"60"}});
  ASSERT_TRUE(pid) << pid.error().message;
  EXPECT_TRUE(isProcessAlive(*pid));
  EXPECT_FALSE(job.closed());
  job.Close();
  EXPECT_TRUE(job.closed());
  EXPECT_FALSE(isProcessAlive(*pid));
  job.Close();
  EXPECT_TRUE(job.closed());
}

TEST(Job, StartAfterCloseRunsTheProgramOutsideTheJob) {
  Job job;
  job.Close();
  // A Job that is already closed starts the program outside itself, so its second Close leaves the
  // program running.
  auto pid = job.Start({"sleep", {"60"}});
  ASSERT_TRUE(pid);
  job.Close();
  EXPECT_TRUE(isProcessAlive(*pid));
  killProcessTree(*pid);
}

TEST(Job, MissingProgramIsTheStartError) {
  Job job;
  auto pid = job.Start({"/nonexistent/mysqld", {}});
  ASSERT_FALSE(pid);
  // A missing program gives the same message runCommand reports.
  EXPECT_EQ(pid.error().message, "exec /nonexistent/mysqld: no such file or directory");
}

TEST(Job, MembersStartedFromAThreadThatEndsKeepRunning) {
  // The parent-death signal follows the forking thread; members must survive their caller's
  // thread and end only with the process or Close.
  Job job;
  tavrik::Result<int> pid = tavrik::fail("not started");
  // The starting thread ends at once. The 100 ms that follow give a misapplied parent-death signal
  // time to act.
  std::thread([&] { pid = job.Start({"sleep", {"60"}}); }).join();
  ASSERT_TRUE(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(isProcessAlive(*pid));
  job.Close();
  EXPECT_FALSE(isProcessAlive(*pid));
}

TEST(ElevatedCopy, NeverPrompts) {
  Command c = elevatedCopyCommand("/tmp/a b", "/etc/hosts");
  EXPECT_EQ(c.program, "sudo");
  // -n makes sudo fail instead of prompting. "--" keeps a path that begins with '-' from being
  // read as an option.
  EXPECT_EQ(c.args, (std::vector<std::string>{"-n", "cp", "--", "/tmp/a b", "/etc/hosts"}));
}

TEST(ElevatedCopy, WindowsAsksForConsentThroughPowerShell) {
  // The quote in O'Neil is doubled, because the path sits inside a PowerShell single-quoted
  // string. -PassThru lets the script exit with cmd's code.
  Command c = windowsElevatedCopyCommand("C:\\Users\\O'Neil\\Temp\\tavrik_hosts.tmp",
                                         "C:\\Windows\\System32\\drivers\\etc\\hosts");
  EXPECT_EQ(c.program, "powershell.exe");
  EXPECT_EQ(c.args, (std::vector<std::string>{
                        "-ExecutionPolicy", "Bypass", "-Command",
                        "$p = Start-Process cmd.exe -ArgumentList '/c copy /y "
                        "\"C:\\Users\\O''Neil\\Temp\\tavrik_hosts.tmp\" "
                        "\"C:\\Windows\\System32\\drivers\\etc\\hosts\"' -Verb RunAs -WindowStyle "
                        "Hidden -Wait -PassThru; exit $p.ExitCode"}));
}

// What the C runtime of the started program reads back is each argument unchanged.
TEST(WindowsCommandLine, QuotesByTheRulesTheChildUndoes) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "prog.exe"},
      {{"plain", "-x=1"}, "prog.exe plain -x=1"},
      {{""}, "prog.exe \"\""},
      {{"with blank"}, "prog.exe \"with blank\""},
      {{"tab\there"}, "prog.exe \"tab\there\""},
      {{"say \"hi\""}, "prog.exe \"say \\\"hi\\\"\""},
      {{"C:\\dir\\file"}, "prog.exe C:\\dir\\file"},  // backslashes alone stay as they are
      {{"C:\\dir with blank\\"},
       "prog.exe \"C:\\dir with blank\\\\\""},            // doubled before the close
      {{"a\\\\\"b c"}, "prog.exe \"a\\\\\\\\\\\"b c\""},  // two backslashes and a quote
      {{"it's", "x&y"}, "prog.exe it's x&y"},
  };
  // Backslashes before a quote are doubled and the quote is escaped: two backslashes and a quote
  // become four backslashes, then \".
  for (const auto& c : cases) EXPECT_EQ(windowsCommandLine("prog.exe", c.args), c.line);
  // A program path holding a blank is quoted as well.
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\php\\php.exe", {"-v"}),
            "\"C:\\Program Files\\php\\php.exe\" -v");
}
