#include <pthread.h>
#include <signal.h>

#include <csignal>

#include "platform/interrupt.hpp"

namespace tavrik::platform {

void blockInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void waitForInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  int sig = 0;
  while (sigwait(&set, &sig) != 0 || sig != SIGINT) {
  }
}

}  // namespace tavrik::platform
