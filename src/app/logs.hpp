#pragma once
// Reading the stack's logs for the dashboard, a range at a time: a site's nginx access and error
// logs and its PHP errors, and each service's log. Logs are named from a fixed set, never by a
// path from a request, and every file lies in the base directory's logs folders. A read never
// takes more than kMaxLogRead bytes of a file, whatever its size. Any thread may call these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::app {

class ServerEngine;

inline constexpr uint64_t kMaxLogRead = 1 << 20;  // bytes
inline constexpr uint64_t kDefaultLogRead = 64 << 10;

struct LogRead {
  std::string text;    // whole lines, unless one line alone is longer than the read
  uint64_t start = 0;  // the file offset of the first byte of `text`
  uint64_t end = 0;    // the offset just past `text`: where the next read goes on
  uint64_t size = 0;   // the file's size when it was read
};

// At most `limit` bytes (0 or more than kMaxLogRead: that much) of `file`. With an `offset`, what
// follows it, up to the last whole line (a line still being written is left for the next read);
// an offset past the end (the log was emptied or replaced) starts again from the beginning.
// Without one, the tail: the last whole lines that fit. A file that does not exist yet reads as
// empty. "cannot read <file>: <reason>" otherwise.
Result<LogRead> ReadLog(const std::filesystem::path& file, std::optional<uint64_t> offset,
                        uint64_t limit);

// The lines of `text` that name a file inside `folder` (either slash), for the site's share of the
// PHP error log, which every site writes to.
std::string LinesNaming(std::string_view text, const std::filesystem::path& folder);

// The logs of a site: "access" and "error" (nginx's, for its domain) and "php" (the PHP error log,
// which the caller filters with LinesNaming).
const std::vector<std::string>& SiteLogNames();
// The file of the site's log `name`: "site '<id>' not found", "unknown log \"<name>\"".
Result<std::filesystem::path> SiteLogFile(const ServerEngine& engine, const std::string& siteID,
                                          const std::string& name);

// The logs of the services: "nginx" (its error log), "mysql", "mailpit" (the mail catcher's),
// "php-errors", and each PHP pool by its status id ("php83": what its php-cgi prints).
// "unknown log \"<name>\"" for anything else.
Result<std::filesystem::path> ServiceLogFile(const ServerEngine& engine, const std::string& name);

}  // namespace tavrik::app
