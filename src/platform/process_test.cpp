#include "platform/process.hpp"

#include <gtest/gtest.h>

using namespace tavrik::platform;

TEST(RunCommand, PassesArgumentsWithoutAShellAndCapturesBothStreams) {
  auto r = runCommand({"sh", {"-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "x", "a b", "$HOME;", ""}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "a b|$HOME;||");
  EXPECT_EQ(r->err, "oops\n");
  EXPECT_EQ(r->exitCode, 3);
}

TEST(RunCommand, WorkDirEnvironmentAndInput) {
  auto r = runCommand({"sh", {"-c", "pwd; echo \"$TAVRIK_X\"; cat"}, "/tmp", {{"TAVRIK_X", "v=1"}}, "from stdin"});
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
