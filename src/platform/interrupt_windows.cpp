#include "platform/interrupt.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

namespace {

HANDLE interrupted() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  ::SetEvent(interrupted());
  return TRUE;  // handled: the process is not ended for it
}

}  // namespace

void blockInterrupt() {
  interrupted();
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void ignoreBrokenPipes() {}

void waitForInterrupt() { ::WaitForSingleObject(interrupted(), INFINITE); }

}  // namespace tavrik::platform
