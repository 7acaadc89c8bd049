#include "platform/interrupt_windows.hpp"

#include "platform/interrupt.hpp"

namespace tavrik::platform {

namespace {

HANDLE interrupted() {
  static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Windows ends a process this long after a close, log-off or shutdown event reached it; the
// handler gives the stop a little less, so that the process ends by itself when it can.
constexpr DWORD kCloseHoldMs = 4500;

}  // namespace

namespace win32 {

ConsoleEventAnswer answerConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return {true, 0};
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return {true, kCloseHoldMs};
    default:
      return {};
  }
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  const ConsoleEventAnswer answer = answerConsoleEvent(type);
  if (!answer.stop) return FALSE;
  ::SetEvent(interrupted());
  // The stop ends the whole process (it exits from the waiting thread) while this one waits.
  if (answer.holdMs > 0) ::Sleep(answer.holdMs);
  return TRUE;  // handled: the process is not ended for it
}

}  // namespace win32

void blockInterrupt() {
  interrupted();
  ::SetConsoleCtrlHandler(win32::onConsoleEvent, TRUE);
}

void ignoreBrokenPipes() {}

void waitForInterrupt() { ::WaitForSingleObject(interrupted(), INFINITE); }

}  // namespace tavrik::platform
