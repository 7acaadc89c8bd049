#pragma once
// How the Windows console events are answered: each is a request to stop. Ctrl+C and Ctrl+Break
// leave the process to end in its own time; closing the console window, logging off and shutting
// Windows down end the process as soon as the handler returns, so the handler holds it for as
// long as Windows waits (about five seconds), while the stop runs.

#include "platform/win32.hpp"

namespace tavrik::platform::win32 {

struct ConsoleEventAnswer {
  bool stop = false;  // a request to stop: the interrupt is signalled
  DWORD holdMs = 0;   // how long the handler keeps the process alive for the stop
};

ConsoleEventAnswer answerConsoleEvent(DWORD type);

// The console control handler that blockInterrupt installs.
BOOL WINAPI onConsoleEvent(DWORD type);

}  // namespace tavrik::platform::win32
