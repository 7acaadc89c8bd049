#include "platform/detached.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik::platform;

TEST(StartDetached, RunsInItsOwnSessionWithOnlyTheStandardStreams) {
  tavrik::testing::TempDir tmp("detached");
  const fs::path out = tmp.path() / "out.log", err = tmp.path() / "err.log";
  ASSERT_TRUE(tavrik::files::writeFile(out, "before\n"));
  // A descriptor of ours that a detached program must not hold.
  int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  Command cmd{"sh",
              {"-c",
               "pwd; echo \"$TAVRIK_X\"; ps -o sid= -p $$ | tr -d ' '; echo $$; "
               // Straight to the output: a pipe or redirection would hold descriptors of the
               // shell's own while the listing runs.
               "ls /proc/$$/fd; echo oops >&2; echo done"},
              tmp.path(),
              {{"TAVRIK_X", "v 1"}},
              {}};
  auto pid = startDetached(cmd, {out, err});
  ::close(leak);
  ASSERT_TRUE(pid) << pid.error().message;
  ASSERT_TRUE(tavrik::testing::eventually(
      [&] { return tavrik::files::readFile(out).value_or("").ends_with("done\n"); }));
  auto lines = tavrik::strings::split(tavrik::files::readFile(out).value_or(""), '\n');
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "before") << "output is appended";
  EXPECT_EQ(lines[1], tmp.path().string());
  EXPECT_EQ(lines[2], "v 1");
  EXPECT_EQ(lines[3], std::to_string(*pid)) << "it leads a session of its own";
  EXPECT_EQ(lines[4], std::to_string(*pid));
  const std::vector<std::string> fds(lines.begin() + 5, lines.end() - 2);  // up to "done", ""
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << "no descriptor of ours is inherited";
  EXPECT_EQ(tavrik::files::readFile(err).value_or(""), "oops\n");
}

TEST(StartDetached, MissingProgramIsAnError) {
  auto pid = startDetached({"/nonexistent/prog", {}, {}, {}, {}});
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().message, "exec /nonexistent/prog: no such file or directory");
}

// An opener that gives up at once is a failure, named by its exit; one that ends well or keeps
// running past the grace is a success.
TEST(StartDetachedChecked, AnOpenerThatGivesUpAtOnceFails) {
  struct Case {
    const char* script;
    const char* error;  // empty: success
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"sleep 3", ""},
      {"exit 3", "sh ended at once with exit status 3"},
      {"kill -KILL $$", "sh ended at once with signal 9"},
  };
  for (const Case& c : cases) {
    tavrik::Status st = startDetachedChecked({"/bin/sh", {"-c", c.script}, {}, {}, {}},
                                             std::chrono::milliseconds(1500));
    if (*c.error) {
      ASSERT_FALSE(st) << c.script;
      EXPECT_EQ(st.error().message, c.error);
    } else {
      EXPECT_TRUE(st) << c.script << ": " << (st ? "" : st.error().message);
    }
  }
  tavrik::Status missing =
      startDetachedChecked({"/nonexistent/prog", {}, {}, {}, {}}, std::chrono::milliseconds(100));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "exec /nonexistent/prog: no such file or directory");
}

TEST(ProcessImageName, NamesTheRunningProgram) {
  EXPECT_EQ(processImageName(::getpid()), "platform_detach");  // truncated to 15 bytes
  EXPECT_EQ(processImageName(0), "");
  EXPECT_EQ(processImageName(-5), "");
}

// What is started detached is the server again, or the script that starts it: it keeps the
// secret settings that other children never see.
TEST(StartDetached, HandsOnTheSecretSettings) {
  tavrik::testing::TempDir tmp("detached-secrets");
  const fs::path out = tmp.path() / "env.log";
  ::setenv("TAVRIK_MYSQL_ROOT_PASSWORD", "custom 'pw'", 1);
  auto pid = startDetached({"sh", {"-c", "env; echo done"}, {}, {}, {}}, {out, out});
  ::unsetenv("TAVRIK_MYSQL_ROOT_PASSWORD");
  ASSERT_TRUE(pid) << pid.error().message;
  ASSERT_TRUE(tavrik::testing::eventually(
      [&] { return tavrik::files::readFile(out).value_or("").ends_with("done\n"); }));
  EXPECT_NE(("\n" + tavrik::files::readFile(out).value_or(""))
                .find("\nTAVRIK_MYSQL_ROOT_PASSWORD=custom 'pw'\n"),
            std::string::npos);
}

TEST(CurrentProgramPath, NamesThisTestProgram) {
  const fs::path self = currentProgramPath();
  EXPECT_TRUE(self.is_absolute()) << self;
  EXPECT_EQ(self.filename(), "platform_detached_test");
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
}
