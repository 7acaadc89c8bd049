#pragma once
// Notification of a request to stop: the console interrupt (Ctrl+C; Ctrl+Break on Windows), on
// Windows also closing the console window, logging off and shutting down, and on POSIX SIGTERM,
// the way service managers and `kill` stop a program. Other signals are not caught.

namespace tavrik::platform {

// Blocks the stop signals in the calling thread and in every thread created after it. Call
// first thing in main, before any thread exists, so that waitForInterrupt sees the signal.
void blockInterrupt();

// Makes a write to a pipe or connection whose reader has gone fail with an error instead of
// ending the process (POSIX's SIGPIPE; Windows has no such signal).
void ignoreBrokenPipes();

// Waits until the first stop request arrives. Any thread may call it, once.
void waitForInterrupt();

}  // namespace tavrik::platform
