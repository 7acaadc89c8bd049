// Restarting a single service waits for its old process to let go of the port.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/engine.hpp"
#include "app/service_control.hpp"
#include "app/test_engine.hpp"
#include "platform/files.hpp"
#include "platform/ports.hpp"
#include "platform/process_info.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

// A pool whose socket outlives it: the program listens on the port it is given, and a process
// outside its tree keeps the socket for a second and a half after the pool has ended, as an
// ending pool's workers do on a loaded machine.
constexpr char kLingeringPool[] = R"py(import os, socket, sys, time
port = int(sys.argv[sys.argv.index("-b") + 1].rsplit(":", 1)[1])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(8)
pool = os.getpid()
def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        while running(pool):
            time.sleep(0.05)
        time.sleep(1.5)
        os._exit(0)
    os._exit(0)
os.wait()
while True:
    time.sleep(1)
)py";

TEST(ControlService, ARestartWaitsForTheOldProcessToLetGoOfItsPort) {
  tavrik::testing::TempDir dir{"svcctl-restart"};
  auto engine = app::testing::engineWithoutStack(dir.path());
  ASSERT_TRUE(engine);
  const fs::path php = dir.path() / "base" / "php" / "7.4";
  ASSERT_TRUE(files::makeDirs(php));
  ASSERT_TRUE(files::writeFile(php / "pool.py", kLingeringPool));
  ASSERT_TRUE(files::writeFile(
      php / "php-cgi", "#!/bin/sh\nexec /usr/bin/python3 \"$(dirname \"$0\")/pool.py\" \"$@\"\n",
      fs::perms(0755)));
  ASSERT_FALSE(platform::loopbackListeners(9074).listening) << "port 9074 is taken here";

  ASSERT_TRUE(app::ControlService(*engine, "php74", "start"));
  const int first = engine->services().ServicePID("php_7.4");
  ASSERT_GT(first, 0);
  Status restarted = app::ControlService(*engine, "php74", "restart");
  ASSERT_TRUE(restarted) << restarted.error().message;
  const int second = engine->services().ServicePID("php_7.4");
  EXPECT_NE(second, first);
  EXPECT_FALSE(platform::isProcessAlive(first));
  EXPECT_TRUE(platform::isProcessAlive(second));
  const std::vector<int> holders = platform::loopbackListeners(9074).pids;
  EXPECT_NE(std::find(holders.begin(), holders.end(), second), holders.end())
      << "the new pool does not serve its port";
  engine->services().StopAll();
}

}  // namespace
