/*
 * Builds one entry per pool of the domain's pool table and maps any requested version label onto
 * one of them, so that service keys, log names, status rows and program folders all come from a
 * table label. Each entry's php-cgi is looked up afresh on every call, falling back to the stack's
 * shared program. The version that program reports is asked once through the runner and cached by
 * program path under mu_. parsePHPVersion reads that version out of the program's -v output.
 */
#include "process/php_runtimes.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>

#include "core/strings.hpp"
#include "domain/php.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::process {

namespace {

// A program that hangs must not hold the caller (a status report) for long.
constexpr std::chrono::seconds kVersionTimeout{10};

// Casts to unsigned char first, because std::isdigit given a negative char value, as UTF-8 bytes
// are where char is signed, is undefined.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string PHPRuntime::serviceKey() const { return "php_" + label; }

std::string PHPRuntime::logName() const { return "php-" + label + ".log"; }

std::string PHPRuntime::statusID() const {
  std::string id = "php";
  // Keeps only the label's digits, so "8.3" gives "php83" and a label with no digits gives just
  // "php".
  std::copy_if(label.begin(), label.end(), std::back_inserter(id), isDigit);
  return id;
}

std::string PHPRuntime::statusName() const { return "PHP " + label + " FastCGI Pool"; }

PHPRuntimes::PHPRuntimes(StackPaths paths, platform::Runner& runner)
    : paths_(std::move(paths)), runner_(runner) {
  for (const auto& [label, port] : domain::phpPoolTable())
    entries_.push_back(PHPRuntime{label, port, label == domain::kDefaultPHPVersion});
  // Both vectors are filled once here and no method changes them afterwards, so references
  // returned by For stay valid for the table's lifetime.
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(withStack_),
               [](const PHPRuntime& rt) { return rt.withStack; });
}

const PHPRuntime& PHPRuntimes::For(std::string_view label) const {
  // phpPoolLabel maps any text to a label of the table, a foreign one to the default pool's, and
  // the dereference below relies on that so the search always finds an entry.
  const std::string& served = domain::phpPoolLabel(label);
  return *std::find_if(entries_.begin(), entries_.end(),
                       [&](const PHPRuntime& rt) { return rt.label == served; });
}

std::vector<PHPRuntime> PHPRuntimes::ForLabels(const std::vector<std::string>& labels) const {
  std::vector<PHPRuntime> out;
  // Walks entries_ rather than labels and compares the addresses of the served entries, so each
  // entry appears once and in table order: {"8.2", "../x", "8.3", "8.2"} gives 8.2 then 8.3, with
  // "../x" and "8.3" both meaning the default entry.
  for (const PHPRuntime& rt : entries_)
    if (std::any_of(labels.begin(), labels.end(),
                    [&](const std::string& l) { return &For(l) == &rt; }))
      out.push_back(rt);
  return out;
}

fs::path PHPRuntimes::Binary(const PHPRuntime& rt) const {
  // The folder is named by the table's own label, never by a caller's text.
  const std::string& label = For(rt.label).label;
  // The entry's own folder wins; when it holds no php-cgi the stack's shared program is used,
  // which may itself be empty.
  fs::path own =
      platform::findProgram(paths_.phpDir / label / platform::programFileName("php-cgi"), "");
  return own.empty() ? paths_.phpCgi() : own;
}

fs::path PHPRuntimes::Ini(const PHPRuntime&) const { return paths_.phpIni; }

std::string PHPRuntimes::Version(const PHPRuntime& rt) const {
  fs::path binary = Binary(rt);
  // Nothing is cached for a missing program, so one installed later is asked on a later call.
  if (binary.empty()) return "";
  // The lock is held across the run, so threads asking about the same program run it only once;
  // the others wait, up to the timeout, meanwhile.
  std::lock_guard lock(mu_);
  if (auto it = versions_.find(binary); it != versions_.end()) return it->second;
  // Without the ini: extensions it loads could print warnings ahead of the version line.
  platform::Command ask{binary, {"-n", "-v"}, {}, {}, {}};
  ask.timeout = kVersionTimeout;
  auto out = runner_.Run(ask);
  std::string version;
  // A failed run, a non-zero exit or unrecognised output all leave version empty, and that empty
  // result is cached too, so such a program is not asked again.
  if (out && out->exitCode == 0) version = parsePHPVersion(out->combined()).value_or("");
  versions_[binary] = version;
  return version;
}

std::optional<std::string> parsePHPVersion(std::string_view output) {
  constexpr std::string_view kMark = "PHP ";
  for (const std::string& line : strings::split(output, '\n')) {
    std::string_view l = line;
    // Only a line beginning with "PHP " counts; "PHP Warning: ..." passes this test but yields an
    // empty run below and is skipped.
    if (l.substr(0, kMark.size()) != kMark) continue;
    size_t end = kMark.size();
    while (end < l.size() && (isDigit(l[end]) || l[end] == '.')) ++end;
    std::string_view version = l.substr(kMark.size(), end - kMark.size());
    // A digit at both ends rejects runs like "." from "PHP . (cgi-fcgi)" and the empty run of a
    // warning line, and the search goes on to later lines.
    if (!version.empty() && isDigit(version.front()) && isDigit(version.back()))
      return std::string(version);
  }
  return std::nullopt;
}

}  // namespace tavrik::process
