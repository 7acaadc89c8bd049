// Test helper: brings the stack up from the base directory given as its argument, prints its own
// pid and the services' pids, then sleeps until it is killed.
#include <unistd.h>

#include <cstdio>

#include "process/services.hpp"

using namespace tavrik::process;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto sup = NewJobSupervisor();
  if (!sup) return 1;
  ServiceOptions opts;
  opts.print = [](std::string_view) {};
  auto mgr = NewServiceManager(argv[1], *sup, opts);
  mgr->StartAll();
  std::printf("pid %d\nmysql %d\nnginx %d\nphp %d\nready\n", static_cast<int>(::getpid()),
              mgr->ServicePID("mysql"), mgr->ServicePID("nginx"), mgr->ServicePID("php_8.3"));
  std::fflush(stdout);
  for (;;) ::pause();
}
