#pragma once
// What each PHP label of the runtime table really runs, and moving a site to another label. Any
// thread may call these; the managers they reach serialise themselves.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrik::app {

class ServerEngine;

// One label of the runtime table as it stands on this machine.
struct PHPLabel {
  std::string label;           // "7.4"
  int port = 0;                // 9074
  std::string runtimeVersion;  // what its php-cgi reports ("8.2.28"); empty when none is found
  // Whether the label has a php-cgi of its own (php/<label>/ under the base directory); when not,
  // the stack's php-cgi serves it.
  bool ownProgram = false;
  bool isDefault = false;  // the pool that runs with the stack
};

// Every label of the table, oldest first.
std::vector<PHPLabel> PHPLabels(const ServerEngine& engine);

}  // namespace tavrik::app
