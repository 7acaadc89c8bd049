#include "hosts/manager.hpp"

#include <cctype>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/strings.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/tempfile.hpp"

namespace fs = std::filesystem;

namespace tavrik::hosts {

namespace {

// The file split into lines: a line ends at a line feed, a carriage return before it is dropped.
std::vector<std::string> splitLines(const std::string& content) {
  std::vector<std::string> lines = strings::split(content, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the final line feed
  for (auto& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  return lines;
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// The domain of a block line mapping a name to the loopback address, or empty.
std::string entryDomain(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.front() == '#') return {};
  std::vector<std::string> f = fields(trimmed);
  if (f.size() >= 2 && (f[0] == "127.0.0.1" || f[0] == "::1")) return f[1];
  return {};
}

// Whether the line is exactly as the block is written: "127.0.0.1 " and one domain.
bool isWrittenEntry(std::string_view line) {
  constexpr std::string_view kPrefix = "127.0.0.1 ";
  if (!line.starts_with(kPrefix) || line.size() == kPrefix.size()) return false;
  for (char c : line.substr(kPrefix.size()))
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

struct Parsed {
  std::vector<std::string> userLines;  // outside the block, as read
  std::vector<std::string> domains;    // the block's, in file order
};

Parsed parse(const std::string& content) {
  Parsed p;
  std::vector<std::string> lines = splitLines(content);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (strings::trim(lines[i]) != kBeginMarker) {
      if (strings::trim(lines[i]) != kEndMarker) p.userLines.push_back(lines[i]);
      continue;
    }
    size_t end = i + 1;
    while (end < lines.size() && strings::trim(lines[end]) != kEndMarker) ++end;
    if (end < lines.size()) {
      for (size_t j = i + 1; j < end; ++j)
        if (std::string d = entryDomain(strings::trim(lines[j])); !d.empty())
          p.domains.push_back(d);
      i = end;
      continue;
    }
    // A block that was never closed ends at its first line that is not exactly as we write
    // entries: whatever follows is the user's and stays as it is, aliases and comments included.
    size_t j = i + 1;
    for (; j < lines.size() && isWrittenEntry(lines[j]); ++j)
      p.domains.push_back(entryDomain(lines[j]));
    i = j - 1;
  }
  return p;
}

}  // namespace

Manager::Manager(fs::path hostsPath, platform::Runner* runner)
    : hostsPath_(std::move(hostsPath)), runner_(runner ? *runner : platform::systemRunner()) {}

namespace {

// The file's contents; nullopt when it does not exist.
Result<std::optional<std::string>> readHosts(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return fail("failed to open hosts file: " + platform::pathToUtf8(path) + ": " + ec.message());
  }
  if (fs::is_directory(st))
    return fail("failed to open hosts file: open " + platform::pathToUtf8(path) +
                ": is a directory");
  auto content = files::readFile(path);
  if (!content) return fail(wrap("failed to open hosts file: ", content.error()));
  return std::optional<std::string>(std::move(*content));
}

}  // namespace

Result<std::vector<std::string>> Manager::readManagedDomains() {
  auto content = readHosts(hostsPath_);
  if (!content) return fail(content.error());
  if (!*content) return std::vector<std::string>{};
  return parse(**content).domains;
}

Status Manager::writeManagedDomains(const std::vector<std::string>& domains) {
  auto content = readHosts(hostsPath_);
  if (!content) return fail(content.error());
  std::string kept;
  if (*content)
    for (const auto& l : parse(**content).userLines) kept += l + "\n";
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
  std::string out;
  if (!kept.empty()) out = kept + "\n\n";
  if (!domains.empty()) {
    out += std::string(kBeginMarker) + "\n";
    for (const auto& d : domains) out += "127.0.0.1 " + d + "\n";
    out += std::string(kEndMarker) + "\n";
  }
  // In place: the hosts file may be a mount point, which a rename would fail to replace.
  Status written = files::writeFile(hostsPath_, out);
  if (written) return {};

  auto tmp = platform::writeTempFile("tavrik_hosts.", out);
  if (!tmp) return fail(tmp.error());
  auto copied = runner_.Run(platform::elevatedCopyCommand(*tmp, hostsPath_));
  std::error_code ec;
  fs::remove(*tmp, ec);
  // Done only when the file then holds it: the user may have declined the consent prompt.
  if (copied && copied->exitCode == 0 && files::readFile(hostsPath_).value_or("") == out) return {};
  return fail(wrap("failed to write hosts file: ", written.error()));
}

Status CheckDomain(std::string_view domain) {
  std::string d = strings::toLower(strings::trim(domain));
  if (d.empty()) return fail("domain cannot be empty");
  if (!strings::isHostName(d)) return fail("invalid domain \"" + d + "\": not a host name");
  return {};
}

Status Manager::AddDomain(std::string_view domain) {
  std::lock_guard lock(mu_);
  if (auto ok = CheckDomain(domain); !ok) return ok;
  std::string d = strings::toLower(strings::trim(domain));
  std::vector<std::string> domains = readManagedDomains().value_or(std::vector<std::string>{});
  for (const auto& existing : domains)
    if (existing == d) return {};
  domains.push_back(d);
  return writeManagedDomains(domains);
}

Status Manager::RemoveDomain(std::string_view domain) {
  std::lock_guard lock(mu_);
  std::string d = strings::toLower(strings::trim(domain));
  auto domains = readManagedDomains();
  if (!domains) return fail(domains.error());
  std::vector<std::string> left;
  for (auto& existing : *domains)
    if (existing != d) left.push_back(std::move(existing));
  return writeManagedDomains(left);
}

}  // namespace tavrik::hosts
