#include <pthread.h>
#include <signal.h>

#include <csignal>

#include "platform/interrupt.hpp"

namespace tavrik::platform {

namespace {

// Ctrl+C, and the polite stop of service managers and `kill`: both end the server the same way.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockInterrupt() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void waitForInterrupt() {
  sigset_t set = stopSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0 || (sig != SIGINT && sig != SIGTERM)) {
  }
}

}  // namespace tavrik::platform
