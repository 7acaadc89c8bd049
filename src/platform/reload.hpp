#pragma once
// How a running server of the stack (nginx) is told to read its configuration again, and how the
// caller learns that it did.

namespace tavrik::platform {

enum class ReloadWay {
  // A signal to the master process; its workers say in their process titles whether they serve
  // or are shutting down, so the caller watches them change over (POSIX).
  kSignal,
  // The server's own control command ("-s reload"), after its configuration test; the caller
  // learns that the new configuration serves from what the server then answers. For a system
  // that has no such signal and shows no process titles (Windows).
  kCommand,
};

// The way this platform reloads a server.
ReloadWay serverReloadWay();

}  // namespace tavrik::platform
