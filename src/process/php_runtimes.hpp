#pragma once
// The PHP runtime table: for every version label a site may ask for, its FastCGI port, the
// php-cgi that serves it, the version that program really is and its ini. The service manager
// starts, watches and reports the pools through it, and the engine takes the pools' ports from
// it. A label outside the table is served by the default pool's entry; its text never becomes a
// service key, a file name or a path.
//
// Thread safety: the entries never change; every operation may be called from any thread. The
// version cache is guarded by mu_.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "process/layout.hpp"

namespace tavrik::process {

struct PHPRuntime {
  std::string label;  // "8.3"
  int port = 0;       // 9083
  // The default pool: started with the stack, kept alive by the watchdog and reported.
  bool withStack = false;

  std::string serviceKey() const;  // "php_8.3"
  std::string logName() const;     // "php-8.3.log", in the stack's logs directory
  std::string statusID() const;    // "php83"
  std::string statusName() const;  // "PHP 8.3 FastCGI Pool"
};

class PHPRuntimes {
 public:
  // Runs `php-cgi -v` through `runner`, which must outlive the table.
  PHPRuntimes(StackPaths paths, platform::Runner& runner);

  // Every entry, oldest version first.
  const std::vector<PHPRuntime>& all() const { return entries_; }
  // The entries whose pools run with the stack: the default pool's.
  const std::vector<PHPRuntime>& withStack() const { return withStack_; }
  // The entry that serves `label`: its own, else the default pool's.
  const PHPRuntime& For(std::string_view label) const;
  // The entries that serve `labels`, each once, in table order.
  std::vector<PHPRuntime> ForLabels(const std::vector<std::string>& labels) const;

  // The php-cgi that serves the entry: php/<label>/php-cgi under the base directory when there
  // is one, else the stack's php-cgi. Empty when neither is found. Looked up at every call, so
  // a program installed meanwhile is found.
  std::filesystem::path Binary(const PHPRuntime& rt) const;
  // The ini the entry's pool reads: php/php.ini.
  std::filesystem::path Ini(const PHPRuntime& rt) const;
  // The version the entry's php-cgi reports ("8.2.28"), asked once per program and kept; empty
  // when there is no program or it does not tell.
  std::string Version(const PHPRuntime& rt) const;

 private:
  const StackPaths paths_;
  platform::Runner& runner_;
  std::vector<PHPRuntime> entries_, withStack_;

  mutable std::mutex mu_;
  mutable std::map<std::filesystem::path, std::string> versions_;  // guarded by mu_
};

// The version in php's "-v" output ("PHP 8.2.28 (cgi-fcgi) (built: ...)" gives "8.2.28").
std::optional<std::string> parsePHPVersion(std::string_view output);

}  // namespace tavrik::process
