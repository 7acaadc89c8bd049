/*
 * Turns a fixed set of log names into files under the engine's logs folder, and reads those files
 * a bounded range at a time. Each read is cut to whole lines, so a dashboard can show a log's tail
 * and then follow it by passing back each read's `end` as the next offset. SiteLogFile and
 * ServiceLogFile answer "unknown log" for any name outside their set. LinesNaming narrows the PHP
 * error log, which every site shares, to one site's lines.
 */
#include "app/logs.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "app/engine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

Error cannotRead(const fs::path& file, const std::string& why) {
  return Error{"cannot read " + platform::pathToUtf8(file) + ": " + why, nullptr};
}

}  // namespace

Result<LogRead> ReadLog(const fs::path& file, std::optional<uint64_t> offset, uint64_t limit) {
  // A limit of 0 or above the cap becomes kMaxLogRead (1 MiB), so no single read allocates more
  // than that.
  if (limit == 0 || limit > kMaxLogRead) limit = kMaxLogRead;
  LogRead out;
  std::error_code ec;
  // A missing file is not an error: the result is empty, with size 0.
  if (!fs::exists(file, ec) && !ec) return out;  // not written yet
  const uint64_t size = fs::file_size(file, ec);
  if (ec) return fail(cannotRead(file, files::errorText(ec)));
  out.size = size;
  uint64_t from = 0;
  if (offset) {
    // An offset past the end restarts at 0. For example, offset 100 on an 18-byte file reads from
    // byte 0, because the log was emptied or replaced.
    from = *offset <= size ? *offset : 0;
  } else {
    // The tail starts `limit` bytes before the end. For example, size 18 and limit 12 give from =
    // 6.
    from = size > limit ? size - limit : 0;
  }
  const uint64_t length = std::min<uint64_t>(limit, size - from);
  std::string text(length, '\0');
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(cannotRead(file, "cannot open it"));
  in.seekg(static_cast<std::streamoff>(from));
  in.read(text.data(), static_cast<std::streamsize>(length));
  // Shrinks the buffer to the bytes actually read, in case the file got shorter after its size was
  // taken.
  text.resize(static_cast<size_t>(in.gcount()));

  size_t first = 0, last = text.size();
  // Tail example: "one\ntwo\nthree\nfour" from 6 reads "o\nthree\nfour". The first newline is at
  // 1, so first = 2 and the text starts at file offset 8.
  if (!offset && from > 0) {
    // The tail starts at a line's beginning, unless a single line fills the whole read.
    if (size_t nl = text.find('\n'); nl != std::string::npos && nl + 1 < text.size())
      first = nl + 1;
  }
  // The text is cut after its last newline. If there is none and the read was short of `limit`,
  // the text is an unfinished line and nothing is returned. If the read filled `limit`, the cut
  // line comes as is (limit 3 tail gives "our").
  if (size_t nl = text.rfind('\n'); nl != std::string::npos && nl >= first) {
    last = nl + 1;
  } else if (text.size() < limit) {
    last = first;  // only a line still being written: it comes whole with a later read
  }
  // Both bounds are file offsets, so `end` can be passed straight back as the next offset.
  out.start = from + first;
  out.end = from + last;
  out.text = text.substr(first, last - first);
  return out;
}

// Matches the folder followed by a separator, so "/b/sites/shop" does not match
// "/b/sites/shopping". Trailing separators are stripped first, so "/b/sites/shop/" matches the
// same lines.
std::string LinesNaming(std::string_view text, const fs::path& folder) {
  std::string forward = folder.generic_string(), native = platform::pathToUtf8(folder);
  std::replace(native.begin(), native.end(), '/', '\\');
  while (!forward.empty() && forward.back() == '/') forward.pop_back();
  while (!native.empty() && native.back() == '\\') native.pop_back();
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Each kept line keeps its newline; a last line without one is kept as it is.
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(pos, end - pos);
    if ((!forward.empty() && line.find(forward + "/") != std::string_view::npos) ||
        (!native.empty() && line.find(native + "\\") != std::string_view::npos))
      out += line;
    pos = end;
  }
  return out;
}

const std::vector<std::string>& SiteLogNames() {
  static const std::vector<std::string> names = {"access", "error", "php"};
  return names;
}

Result<fs::path> SiteLogFile(const ServerEngine& engine, const std::string& siteID,
                             const std::string& name) {
  auto site = engine.GetSite(siteID);
  if (!site) return fail(site.error());
  const fs::path logs = engine.services().paths().logsDir;
  fs::path file;
  // Access and error logs are per domain; "php" is the single shared file.
  if (name == "access" || name == "error") {
    file = logs / (site->Domain + "_" + name + ".log");
  } else if (name == "php") {
    file = logs / "php_errors.log";
  } else {
    return fail("unknown log \"" + name + "\"");
  }
  // The domain is checked when the site is made; a record edited by hand still names no file
  // outside the logs folder.
  if (file.parent_path() != logs || !files::isStrictlyInside(file, logs))
    return fail("unknown log \"" + name + "\"");
  return file;
}

Result<fs::path> ServiceLogFile(const ServerEngine& engine, const std::string& name) {
  const auto& paths = engine.services().paths();
  if (name == "nginx") return paths.nginxErrorLog;
  if (name == "mysql") return paths.logsDir / "mysql.log";
  if (name == "php-errors") return paths.logsDir / "php_errors.log";
  if (name == "mailpit") {
    // The npm catcher stands in when Mailpit is not installed; its log is the one written.
    fs::path mailpit = paths.logsDir / "mailpit.log", other = paths.logsDir / "maildev.log";
    // Mailpit's log is preferred, unless it is absent and maildev's exists.
    return !files::exists(mailpit) && files::exists(other) ? other : mailpit;
  }
  // A PHP runtime is matched by its status id, and its file is named by logName.
  for (const auto& rt : engine.services().phpRuntimes().all())
    if (rt.statusID() == name) return paths.logsDir / rt.logName();
  return fail("unknown log \"" + name + "\"");
}

}  // namespace tavrik::app
