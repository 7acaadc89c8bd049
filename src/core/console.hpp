#pragma once
// The one way the programs print their fixed console lines ("🚀 Starting ...", "[ADMINER] ...").
// Each line goes out whole and is flushed at once: the launcher sends standard output to a file,
// and lines from concurrent threads never interleave. Any thread may call it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::console {

// Writes `text` followed by one line feed.
void line(std::string_view text);

// For tests: while alive, lines are kept here instead of going to standard output. Captures do
// not nest across threads; one at a time.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The lines written so far, without their line feeds.
  std::vector<std::string> lines() const;
};

}  // namespace tavrik::console
