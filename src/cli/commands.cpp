/*
 * The tavrik command-line client. A fixed table lists each command's usage, options, argument
 * counts and handler. Run picks a command by the first word, parses the rest against that
 * command's options plus --help, checks the positional count and calls the handler. Handlers reach
 * the server only through the Context's Api and write only through its Io, so tests can substitute
 * both. Context::fail gives exit status 1, Context::usage gives 2, and cmdShell passes on the
 * shell's own status.
 */
#include "cli/commands.hpp"

#include <algorithm>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <sstream>

#include "app/create.hpp"
#include "cli/output.hpp"
#include "core/random.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "version/version.hpp"

namespace fs = std::filesystem;

namespace tavrik::cli {

using domain::ordered_json;

// Prints the message, passed through oneLine, after a "tavrik:" prefix and gives exit status 1.
int Context::fail(const std::string& message) const {
  io.err << "tavrik: " << oneLine(message) << "\n";
  return 1;
}

// Names the command and repeats its usage line, for example "usage: tavrik rm SITE [--yes]", and
// gives exit status 2. The space is left out for commands with an empty usage.
int Context::usage(const std::string& message) const {
  io.err << "tavrik " << command.name << ": " << oneLine(message) << "\n"
         << "usage: tavrik " << command.name << (command.usage.empty() ? "" : " ") << command.usage
         << "\n";
  return 2;
}

namespace {

// kHelp is not listed in the table. Run and commandHelp append it to every command's options.
const CommandOption kJson{"json", 0, "", "print JSON for scripts"};
const CommandOption kHelp{"help", 'h', "", "show this help"};

// No newline is written after the JSON.
void printJson(Context& c, const ordered_json& j) { c.io.out << domain::encodeCompact(j); }

// Reads a field as text whatever its JSON type. A missing or null field gives "", a string gives
// its value, and anything else gives its JSON text, so the number 3 gives "3" and true gives
// "true".
std::string str(const ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The ID is percent-encoded before it is appended, so it is usable both as a path segment and
// after "?id=".
std::string path(std::string base, const std::string& id) { return base + queryValue(id); }

// The records of the list under `key`, read with the server's own reader (`read`); a missing or
// null list is empty.
template <class Read>
auto readRecords(const ordered_json& answer, const char* key, Read read)
    -> Result<std::vector<typename decltype(read(answer))::value_type>> {
  // The element type is whatever the reader's Result holds, for example domain::Site for
  // siteFromJson.
  std::vector<typename decltype(read(answer))::value_type> out;
  auto list = answer.find(key);
  // A missing key, a null or any non-array value yields an empty list rather than an error.
  if (list == answer.end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    auto record = read(item);
    // One unreadable record fails the whole list, with the key named, as in "unexpected sites
    // list: ...".
    if (!record) return fail(std::string("unexpected ") + key + " list: " + record.error().message);
    out.push_back(std::move(*record));
  }
  return out;
}

// Records written back with the server's own writer, for --json.
template <class T>
ordered_json jsonList(const std::vector<T>& records) {
  ordered_json list = ordered_json::array();
  for (const auto& r : records) list.push_back(domain::toJson(r));
  return list;
}

// The stored sites.
Result<std::vector<domain::Site>> fetchSites(Api& api) {
  auto answer = api.Request("GET", "/api/sites");
  if (!answer) return fail(answer.error());
  return readRecords(*answer, "sites", domain::siteFromJson);
}

// The site named by ID, name or domain, as the server's deletion accepts it.
Result<domain::Site> findSite(Api& api, const std::string& id) {
  // Each lookup fetches the full list. ID and name matches are tried across all sites before any
  // domain match, so a name that equals another site's domain finds the named site.
  auto sites = fetchSites(api);
  if (!sites) return fail(sites.error());
  for (const auto& s : *sites)
    if (s.ID == id || s.Name == id) return s;
  for (const auto& s : *sites)
    if (s.Domain == id) return s;
  return fail("site '" + id + "' not found");
}

// Gives "" when the version answer has no base_dir.
Result<std::string> baseDir(Api& api) {
  auto v = api.Request("GET", "/api/system/version");
  if (!v) return fail(v.error());
  return str(*v, "base_dir");
}

std::string siteURL(const domain::Site& s) {
  return (s.SSLEnabled ? "https://" : "http://") + s.Domain;
}

void printCreated(Context& c, const ordered_json& answer, const std::string& what) {
  // An answer without a readable site still counts as success; only the verb is printed.
  auto site = domain::siteFromJson(answer.value("site", ordered_json::object()));
  if (!site) {
    c.io.out << what << "\n";
    return;
  }
  c.io.out << what << " " << paint(site->Name, "1", c.color) << ": " << siteURL(*site) << " ("
           << site->Framework << ", PHP " << site->PHPVersion << ")\n  " << site->Path << "\n";
}

// ---- server ------------------------------------------------------------------------------

int cmdStatus(Context& c) {
  // Any of the three requests failing stops the command before anything is printed.
  auto status = c.api.Request("GET", "/api");
  if (!status) return c.fail(status.error().message);
  auto version = c.api.Request("GET", "/api/system/version");
  if (!version) return c.fail(version.error().message);
  auto answer = c.api.Request("GET", "/api/services");
  if (!answer) return c.fail(answer.error().message);
  auto services = readRecords(*answer, "services", domain::serviceFromJson);
  if (!services) return c.fail(services.error().message);
  if (c.args.flag("json")) {
    // With --json, the /api answer is extended with two fields taken from the version answer.
    ordered_json server = *status;
    server["base_dir"] = str(*version, "base_dir");
    server["installed"] = str(*version, "installed");
    printJson(c, {{"server", server}, {"services", jsonList(*services)}});
    return 0;
  }
  c.io.out << "Tavrik Server " << str(*status, "version") << " "
           << paint(str(*status, "status") == "ok" ? "running" : str(*status, "status"), "32",
                    c.color)
           << " on http://" << kServerHost << ":" << kServerPort << "\n"
           << "Base directory: " << str(*version, "base_dir") << "\n\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : *services) {
    const bool running = s.Status == "running";
    rows.push_back({s.ID, s.Name, paint(s.Status, running ? "32" : "31", c.color),
                    s.PID > 0 ? std::to_string(s.PID) : "-", std::to_string(s.Port),
                    formatUptime(s.Uptime), formatMemory(s.MemoryMB)});
    // A service's last error is appended to its name column.
    if (!s.LastError.empty()) rows.back()[1] += " (" + s.LastError + ")";
  }
  c.io.out << renderTable({"SERVICE", "NAME", "STATUS", "PID", "PORT", "UPTIME", "MEMORY"}, rows,
                          c.color);
  return 0;
}

int cmdVersion(Context& c) {
  // The client's version is printed first. When no server answers, the command still exits 0.
  c.io.out << "tavrik " << version::kVersion << "\n";
  auto v = c.api.Request("GET", "/api/system/version");
  if (!v) {
    c.io.out << "server: not running\n";
    return 0;
  }
  c.io.out << "server " << str(*v, "version") << " (installed " << str(*v, "installed") << ") in "
           << str(*v, "base_dir") << "\n";
  return 0;
}

// Sends a POST with no body to /api/system/<route> and prints `done` only after the server accepts
// it.
int systemCall(Context& c, const std::string& route, const std::string& done) {
  auto answer = c.api.Request("POST", "/api/system/" + route);
  if (!answer) return c.fail(answer.error().message);
  c.io.out << done << "\n";
  return 0;
}

int cmdRestart(Context& c) { return systemCall(c, "restart", "Tavrik Server is restarting."); }
int cmdStop(Context& c) { return systemCall(c, "shutdown", "Tavrik Server is shutting down."); }

int cmdUpdate(Context& c) {
  // With --check the command only reads. Without it, the update request is sent and the server's
  // message is printed.
  if (c.args.flag("check")) {
    auto info = c.api.Request("GET", "/api/system/check-update");
    if (!info) return c.fail(info.error().message);
    if (c.args.flag("json")) {
      printJson(c, *info);
      return 0;
    }
    // A missing update_available counts as false.
    if (info->value("update_available", false)) {
      c.io.out << "Version " << str(*info, "latest_version") << " is available (this is "
               << str(*info, "current_version") << "); run `tavrik update` to install it.\n";
      if (!str(*info, "release_notes").empty()) c.io.out << str(*info, "release_notes") << "\n";
    } else {
      c.io.out << "Tavrik Server " << str(*info, "current_version") << " is up to date.\n";
    }
    return 0;
  }
  auto result = c.api.Request("POST", "/api/system/update");
  if (!result) return c.fail(result.error().message);
  c.io.out << str(*result, "message") << "\n";
  return 0;
}

int cmdPhpRestart(Context& c) {
  auto answer = c.api.Request("POST", "/api/services/php/restart");
  if (!answer) return c.fail(answer.error().message);
  auto pools = readRecords(*answer, "pools", domain::phpVersionFromJson);
  if (!pools) return c.fail(pools.error().message);
  if (c.args.flag("json")) {
    printJson(c, jsonList(*pools));
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& p : *pools)
    rows.push_back({p.Version, std::to_string(p.Port), p.PID > 0 ? std::to_string(p.PID) : "-",
                    paint(p.IsActive ? "running" : "stopped", p.IsActive ? "32" : "31", c.color)});
  c.io.out << "PHP pools restarted.\n"
           << renderTable({"PHP", "PORT", "PID", "STATUS"}, rows, c.color);
  return 0;
}

int cmdService(Context& c) {
  const std::string& action = c.arg(0);
  // The action is checked here before any request is made, so an unknown action never reaches the
  // server.
  if (action != "start" && action != "stop" && action != "restart")
    return c.usage("unknown action \"" + action + "\" (start, stop or restart)");
  auto answer = c.api.Request("POST", path("/api/services/", c.arg(1)) + "/" + action);
  if (!answer) return c.fail(answer.error().message);
  auto services = readRecords(*answer, "services", domain::serviceFromJson);
  if (!services) return c.fail(services.error().message);
  // The answer may list several services. Only the one named by the second argument is printed,
  // and nothing is printed when it is absent.
  for (const auto& svc : *services)
    if (svc.ID == c.arg(1))
      c.io.out << svc.Name << ": " << svc.Status
               << (svc.PID > 0 ? " (pid " + std::to_string(svc.PID) + ")" : "") << "\n";
  return 0;
}

// ---- sites -------------------------------------------------------------------------------

int cmdSites(Context& c) {
  auto sites = fetchSites(c.api);
  if (!sites) return c.fail(sites.error().message);
  if (c.args.flag("json")) {
    printJson(c, jsonList(*sites));
    return 0;
  }
  if (sites->empty()) {
    c.io.out << "No sites yet; make one with `tavrik new NAME`.\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& s : *sites)
    rows.push_back({s.Name, siteURL(s), s.Framework, s.PHPVersion, s.Path});
  c.io.out << renderTable({"NAME", "URL", "FRAMEWORK", "PHP", "PATH"}, rows, c.color);
  return 0;
}

// One line per report on a pipe; the bar, redrawn in place, on a terminal.
class ProgressView {
 public:
  ProgressView(std::ostream& err, bool bar) : err_(err), bar_(bar) {}
  void show(int percent, const std::string& message) {
    // Repeated identical reports, which are common when polling every 200 ms, print nothing.
    if (percent == percent_ && message == message_) return;
    percent_ = percent;
    message_ = message;
    if (bar_) {
      // "\r" returns to the start of the line, and ESC[K clears whatever a longer earlier message
      // left behind.
      err_ << "\r" << progressBar(percent, message) << "\x1b[K" << std::flush;
    } else {
      char pct[8];
      // Clamped and padded to three digits, so 7 prints "  7%" and 130 prints "100%".
      std::snprintf(pct, sizeof pct, "%3d%%", std::clamp(percent, 0, 100));
      err_ << pct << " " << oneLine(message) << "\n" << std::flush;
    }
  }
  void end() {
    // The bar's line is finished only if a bar was drawn; line mode already ended each report.
    if (bar_ && percent_ >= 0) err_ << "\n" << std::flush;
  }

 private:
  std::ostream& err_;
  bool bar_;
  // -1 means nothing has been shown yet, so the first report always prints.
  int percent_ = -1;
  std::string message_;
};

int cmdNew(Context& c) {
  app::CreateSiteRequest req;
  req.Name = c.arg(0);
  req.Framework = c.args.value("framework", "custom");
  req.PHPVersion = c.args.value("php");
  req.Domain = c.args.value("domain");
  req.CustomPath = c.args.value("path");
  // A random token names this creation, so its progress route can be polled while the POST is
  // still running.
  auto token = random::hex(16);
  if (!token) return c.fail(token.error().message);
  req.ProgressToken = "cli-" + *token;
  const std::string body = domain::encodeCompact(app::toJson(req));

  // The creation holds its request until it ends; the progress is polled beside it.
  std::unique_ptr<Api> creator = c.io.newApi();
  // creator and body are captured by reference. Both outlive the task, because created.get() is
  // called before they go out of scope.
  auto created = std::async(std::launch::async, [&creator, &body] {
    return creator->Request("POST", "/api/sites", body);
  });
  ProgressView view(c.io.err, c.io.errTerminal && !c.io.noColor);
  const std::string progressPath = "/api/sites/progress/" + req.ProgressToken;
  // A failed poll, for example one made before the server knows the token, is ignored, and the
  // next poll tries again.
  auto poll = [&] {
    auto snap = c.api.Request("GET", progressPath);
    if (snap) view.show(snap->value("percent", 0), str(*snap, "message"));
  };
  // Poll, check again, then sleep 200 ms, so a creation that ends during a poll is noticed without
  // waiting through the sleep.
  while (created.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    poll();
    if (created.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
    c.io.sleep(std::chrono::milliseconds(200));
  }
  auto answer = created.get();
  // The last poll runs only after success. After a failure the view is ended and the error
  // printed.
  if (answer) poll();  // the last report: done, 100 %
  view.end();
  if (!answer) return c.fail(answer.error().message);
  printCreated(c, *answer, "Created");
  return 0;
}

int cmdRm(Context& c) {
  auto site = findSite(c.api, c.arg(0));
  if (!site) return c.fail(site.error().message);
  auto base = baseDir(c.api);
  if (!base) return c.fail(base.error().message);
  // The notice says the folder is deleted only when it lies strictly inside <base>/sites,
  // comparing names case-insensitively where the platform's file names ignore case. Otherwise it
  // says the files are kept.
  const bool ownFolder =
      !site->Path.empty() && files::isStrictlyInside(site->Path, fs::path(*base) / "sites",
                                                     platform::fileNamesIgnoreCase());
  // With --yes the notice goes to standard output as the command's report. Without it, the notice
  // goes to standard error beside the prompt.
  std::ostream& tell = c.args.flag("yes") ? c.io.out : c.io.err;
  tell << "Removing site " << site->Name << " (" << site->Domain
       << ") deletes its web server configuration, hosts entry, certificate and database \""
       << site->Name << "\"";
  if (ownFolder)
    tell << ", and its folder " << site->Path << ".\n";
  else
    tell << "; its files in " << site->Path << " are kept.\n";
  if (!c.args.flag("yes")) {
    c.io.err << "Remove " << site->Name << "? [y/N] " << std::flush;
    std::string reply;
    std::getline(c.io.in, reply);
    // Only "y" or "yes", in any case, confirms. An empty reply or the end of input removes nothing
    // and exits 1.
    std::transform(reply.begin(), reply.end(), reply.begin(), ::tolower);
    if (reply != "y" && reply != "yes") return c.fail("nothing removed");
  }
  auto answer = c.api.Request("DELETE", path("/api/sites/", site->ID));
  if (!answer) return c.fail(answer.error().message);
  c.io.out << "Removed " << site->Name << ".\n";
  return 0;
}

int cmdOpen(Context& c) {
  auto site = findSite(c.api, c.arg(0));
  if (!site) return c.fail(site.error().message);
  const std::string url = siteURL(*site);
  if (auto st = c.io.openURL(url); !st) return c.fail(st.error().message);
  c.io.out << "Opened " << url << "\n";
  return 0;
}

int cmdFolder(Context& c) {
  auto site = findSite(c.api, c.arg(0));
  if (!site) return c.fail(site.error().message);
  // The server opens the folder; the client only prints the path once that succeeds.
  auto answer = c.api.Request("GET", path("/api/sites/open-folder?id=", site->ID));
  if (!answer) return c.fail(answer.error().message);
  c.io.out << "Opened " << site->Path << "\n";
  return 0;
}

int cmdShell(Context& c) {
  auto site = findSite(c.api, c.arg(0));
  if (!site) return c.fail(site.error().message);
  auto base = baseDir(c.api);
  if (!base) return c.fail(base.error().message);
  // The shell is given the site's folder and name plus the base directory's php and bin folders.
  // Its exit status becomes the command's.
  auto code =
      c.io.runShell({site->Path, site->Name, fs::path(*base) / "php", fs::path(*base) / "bin"});
  if (!code) return c.fail(code.error().message);
  return *code;
}

// The last `count` lines of `text`.
std::string lastLines(const std::string& text, size_t count) {
  // Works back from the end, ignoring one final newline. For example, "a\nb\nc\n" with count 2
  // stops at the newline after "a" and returns "b\nc\n".
  size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  while (count > 0 && pos > 0) {
    size_t nl = text.rfind('\n', pos - 1);
    // With fewer lines than asked, the whole text is returned.
    if (nl == std::string::npos) return text;
    pos = nl;
    --count;
  }
  return count == 0 ? text.substr(pos + 1) : text;
}

int cmdLogs(Context& c) {
  auto site = findSite(c.api, c.arg(0));
  if (!site) return c.fail(site.error().message);
  auto base = baseDir(c.api);
  if (!base) return c.fail(base.error().message);
  const std::string countText = c.args.value("lines", "20");
  size_t count = 0;
  // Only digits are accepted, so "-3" or "5x" is a usage error before stoul sees it.
  if (countText.empty() || countText.find_first_not_of("0123456789") != std::string::npos)
    return c.usage("--lines needs a number");
  count = std::stoul(countText);
  const fs::path logs = fs::path(*base) / "logs";
  // The logs are <domain>_access.log and <domain>_error.log in <base>/logs.
  std::vector<fs::path> files = {logs / (site->Domain + "_access.log"),
                                 logs / (site->Domain + "_error.log")};
  // sizes holds how many bytes of each file have already been printed; follow mode resumes from
  // there.
  std::vector<uintmax_t> sizes(files.size(), 0);
  bool any = false;
  for (size_t i = 0; i < files.size(); ++i) {
    auto text = files::readFile(files[i]);
    // A missing or unreadable log is skipped and keeps size 0. With -f, its whole content appears
    // once it exists.
    if (!text) continue;
    any = true;
    sizes[i] = text->size();
    c.io.out << paint("==> " + platform::pathToUtf8(files[i]) + " <==", "2", c.color) << "\n"
             << lastLines(*text, count);
    if (!text->empty() && text->back() != '\n') c.io.out << "\n";
  }
  // With -f and no logs yet, the command waits for them instead of failing.
  if (!any && !c.args.flag("follow"))
    return c.fail("no logs yet for " + site->Domain + " in " + platform::pathToUtf8(logs));
  if (!c.args.flag("follow")) return 0;
  c.io.out << std::flush;
  for (;;) {  // until interrupted
    for (size_t i = 0; i < files.size(); ++i) {
      std::error_code ec;
      uintmax_t size = fs::file_size(files[i], ec);
      if (ec) continue;
      // A file now smaller than what was printed is read again from its start.
      if (size < sizes[i]) sizes[i] = 0;  // rotated or truncated
      if (size == sizes[i]) continue;
      std::ifstream in(files[i], std::ios::binary);
      // Reads from the saved offset to the end and advances the offset by the number of bytes
      // read.
      in.seekg(static_cast<std::streamoff>(sizes[i]));
      std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      sizes[i] += added.size();
      c.io.out << added << std::flush;
    }
    c.io.sleep(std::chrono::milliseconds(500));
  }
}

int cmdEnv(Context& c) {
  // The site argument goes to the server as given, without a findSite lookup.
  const std::string& id = c.arg(0);
  std::vector<std::string> reads, writes;
  ordered_json variables = ordered_json::array();
  for (size_t i = 1; i < c.args.positionals.size(); ++i) {
    const std::string& a = c.arg(i);
    // KEY=VALUE words are writes and bare KEY words are reads. Only the first '=' splits, so
    // "A=b=c" sets A to "b=c".
    size_t eq = a.find('=');
    if (eq == 0) return c.usage("\"" + a + "\" has no key");
    if (eq == std::string::npos) {
      reads.push_back(a);
    } else {
      writes.push_back(a.substr(0, eq));
      variables.push_back({{"key", a.substr(0, eq)}, {"value", a.substr(eq + 1)}});
    }
  }
  // Mixing reads and writes is a usage error. With neither, every variable is listed.
  if (!reads.empty() && !writes.empty()) return c.usage("either read keys or set KEY=VALUE");
  if (!writes.empty()) {
    auto answer = c.api.Request("POST", "/api/sites/env",
                                ordered_json{{"id", id}, {"variables", variables}}.dump());
    if (!answer) return c.fail(answer.error().message);
    for (const auto& k : writes) c.io.out << "Set " << k << "\n";
    return 0;
  }
  auto answer = c.api.Request("GET", path("/api/sites/env?id=", id));
  if (!answer) return c.fail(answer.error().message);
  // value() returns a stored null as is, so the next line turns a null list into an empty one as
  // well.
  ordered_json list = answer->value("variables", ordered_json::array());
  if (list.is_null()) list = ordered_json::array();
  if (!reads.empty()) {
    int missing = 0;
    for (const auto& key : reads) {
      auto it = std::find_if(list.begin(), list.end(),
                             [&key](const ordered_json& v) { return str(v, "key") == key; });
      if (it == list.end()) {
        c.io.err << "tavrik: " << key << " is not set\n";
        ++missing;
        continue;
      }
      // One key prints only its value, for scripts; several keys print KEY=VALUE lines. Each
      // missing key is reported on standard error and makes the exit status 1.
      c.io.out << (reads.size() > 1 ? key + "=" : "") << str(*it, "value") << "\n";
    }
    return missing ? 1 : 0;
  }
  if (c.args.flag("json")) {
    printJson(c, list);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& v : list) {
    // Secret values are masked unless --show-secrets is given. An empty secret is shown empty, so
    // it visibly has no value.
    const bool secret = v.value("is_secret", false) && !c.args.flag("show-secrets");
    rows.push_back({str(v, "key"),
                    secret && !str(v, "value").empty() ? "********" : str(v, "value"),
                    str(v, "category")});
  }
  c.io.out << renderTable({"KEY", "VALUE", "CATEGORY"}, rows, c.color);
  return 0;
}

int cmdDbSync(Context& c) {
  auto site = findSite(c.api, c.arg(0));
  if (!site) return c.fail(site.error().message);
  auto answer = c.api.Request("POST", "/api/sites/db-sync", ordered_json{{"id", site->ID}}.dump());
  if (!answer) return c.fail(answer.error().message);
  if (c.args.flag("json")) {
    printJson(c, *answer);
    return 0;
  }
  // An empty list of changes means the file already held the local settings.
  const auto changes = answer->value("changes", ordered_json::array());
  if (changes.empty()) {
    c.io.out << str(*answer, "file") << " already has the local database settings.\n";
    return 0;
  }
  c.io.out << "Updated " << str(*answer, "file") << ":\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& ch : changes) {
    const bool added = ch.value("added", false);
    // An added key shows "(added)" in the column for its old value.
    rows.push_back(
        {"  " + str(ch, "key"), added ? "(added)" : str(ch, "old"), "->", str(ch, "new")});
  }
  c.io.out << renderTable({"  KEY", "WAS", "", "NOW"}, rows, c.color);
  return 0;
}

int cmdSnapshot(Context& c) {
  // The site argument is sent to the server as given.
  auto answer = c.api.Request("POST", "/api/sites/snapshot", ordered_json{{"id", c.arg(0)}}.dump());
  if (!answer) return c.fail(answer.error().message);
  c.io.out << "Snapshot written to " << str(*answer, "path") << "\n";
  return 0;
}

int cmdImport(Context& c) {
  ordered_json body{
      {"url", c.arg(0)}, {"name", c.args.value("name")}, {"php_version", c.args.value("php")}};
  auto answer = c.api.Request("POST", "/api/sites/github-import", body.dump());
  if (!answer) return c.fail(answer.error().message);
  printCreated(c, *answer, "Imported");
  return 0;
}

// ---- marketplace and assistants ------------------------------------------------------------

int cmdTemplates(Context& c) {
  auto answer = c.api.Request("GET", "/api/marketplace/templates");
  if (!answer) return c.fail(answer.error().message);
  const auto list = answer->value("templates", ordered_json::array());
  if (c.args.flag("json")) {
    printJson(c, list);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : list)
    rows.push_back({str(t, "id"), str(t, "name"), str(t, "framework"), str(t, "description")});
  c.io.out << renderTable({"TEMPLATE", "NAME", "FRAMEWORK", "DESCRIPTION"}, rows, c.color);
  return 0;
}

int cmdLaunch(Context& c) {
  ordered_json body{
      {"template_id", c.arg(0)}, {"name", c.arg(1)}, {"php_version", c.args.value("php")}};
  auto answer = c.api.Request("POST", "/api/marketplace/launch", body.dump());
  if (!answer) return c.fail(answer.error().message);
  printCreated(c, *answer, "Launched");
  return 0;
}

int cmdDiagnose(Context& c) {
  std::string log;
  // With no argument or "-", the log is read from standard input until it ends.
  const std::string source = c.args.positionals.empty() ? "-" : c.arg(0);
  if (source == "-") {
    log.assign(std::istreambuf_iterator<char>(c.io.in), std::istreambuf_iterator<char>());
  } else {
    auto text = files::readFile(source);
    if (!text) return c.fail(text.error().message);
    log = std::move(*text);
  }
  auto answer = c.api.Request("POST", "/api/ai/diagnose", ordered_json{{"log", log}}.dump());
  if (!answer) return c.fail(answer.error().message);
  if (c.args.flag("json")) {
    printJson(c, *answer);
    return 0;
  }
  c.io.out << paint(str(*answer, "error_type"), "1", c.color) << "\n"
           << "Likely cause:  " << str(*answer, "likely_cause") << "\n"
           << "Suggested fix: " << str(*answer, "suggested_fix") << "\n";
  if (!str(*answer, "command_to_run").empty())
    c.io.out << "Run:           " << str(*answer, "command_to_run") << "\n";
  for (const auto& f : answer->value("affected_files", ordered_json::array()))
    c.io.out << "File:          " << f.get<std::string>() << "\n";
  // confidence_rate is a fraction rounded to a whole percent. For example, 0.874 becomes 87.4 +
  // 0.5 = 87.9, printed as 87%.
  c.io.out << "Confidence:    "
           << static_cast<int>(answer->value("confidence_rate", 0.0) * 100 + 0.5) << "%\n";
  return 0;
}

int cmdScaffold(Context& c) {
  std::string prompt;
  // Every word after the site is joined with single spaces, so `scaffold shop blog with tags`
  // sends the prompt "blog with tags".
  for (size_t i = 1; i < c.args.positionals.size(); ++i)
    prompt += (prompt.empty() ? "" : " ") + c.arg(i);
  auto answer = c.api.Request("POST", "/api/ai/scaffold",
                              ordered_json{{"prompt", prompt}, {"site_id", c.arg(0)}}.dump());
  if (!answer) return c.fail(answer.error().message);
  const auto files = answer->value("files", ordered_json::array());
  if (c.args.flag("json")) {
    printJson(c, files);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& f : files) rows.push_back({str(f, "path"), str(f, "description")});
  c.io.out << renderTable({"FILE", "DESCRIPTION"}, rows, c.color);
  return 0;
}

int cmdReview(Context& c) {
  auto answer =
      c.api.Request("POST", "/api/sites/ai-review", ordered_json{{"id", c.arg(0)}}.dump());
  if (!answer) return c.fail(answer.error().message);
  auto issues = answer->value("issues", ordered_json::array());
  if (issues.is_null()) issues = ordered_json::array();
  if (c.args.flag("json")) {
    printJson(c, issues);
    return 0;
  }
  if (issues.empty()) {
    c.io.out << "No issues found.\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& i : issues) {
    std::string where = str(i, "file");
    // A line number is appended only when it is positive, as in "app.php:12".
    if (i.value("line", 0) > 0) where += ":" + std::to_string(i.value("line", 0));
    const std::string sev = str(i, "severity");
    // Critical is red, Warning yellow, and any other severity dim.
    rows.push_back({paint(sev,
                          sev == "Critical"  ? "31"
                          : sev == "Warning" ? "33"
                                             : "2",
                          c.color),
                    str(i, "title"), where});
  }
  c.io.out << renderTable({"SEVERITY", "ISSUE", "FILE"}, rows, c.color);
  return 0;
}

// ---- help ----------------------------------------------------------------------------------

std::string overview() {
  std::string out = "usage: tavrik COMMAND [ARGS...]\n\nCommands:\n";
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : commands()) rows.push_back({"  " + c.name, c.help});
  out += renderTable({"", ""}, rows).substr(1);  // no header line
  out += "\nRun `tavrik help COMMAND` for a command's arguments and options.\n";
  return out;
}

int cmdHelp(Context& c) {
  if (c.args.positionals.empty()) {
    c.io.out << overview();
    return 0;
  }
  const Command* cmd = findCommand(c.arg(0));
  // An unknown command name here is a usage error with exit status 2.
  if (!cmd) return c.usage("unknown command \"" + c.arg(0) + "\"");
  c.io.out << commandHelp(*cmd);
  return 0;
}

int cmdCompletion(Context& c) {
  std::string script = completionScript(c.arg(0));
  // An empty script means the shell name was not recognised.
  if (script.empty())
    return c.usage("unknown shell \"" + c.arg(0) + "\" (bash, zsh or powershell)");
  c.io.out << script;
  return 0;
}

std::vector<Command> buildCommands() {
  const CommandOption yes{"yes", 'y', "", "do not ask"};
  const CommandOption php{"php", 0, "V", "PHP version (default 8.3)"};
  // Each entry holds name, usage, help, options, fewest and most positional arguments, and
  // handler; kAnyCount removes the upper limit. This order is both the help overview's order and
  // findCommand's search order.
  return {
      {"status",
       "",
       "show the server and its services (pid, port, uptime, memory)",
       {kJson},
       0,
       0,
       cmdStatus},
      {"sites", "", "list the sites", {kJson}, 0, 0, cmdSites},
      {"new",
       "NAME [--framework F] [--php V] [--domain D] [--path P]",
       "create a site, showing its progress",
       {{"framework", 0, "F",
         "wordpress, laravel, symfony, codeigniter, drupal, joomla, cakephp or custom (default)"},
        php,
        {"domain", 0, "D", "domain (default NAME.test)"},
        {"path", 0, "P", "folder (default sites/NAME in the base directory)"}},
       1,
       1,
       cmdNew},
      {"rm", "SITE [--yes]", "remove a site and what was made for it", {yes}, 1, 1, cmdRm},
      {"open", "SITE", "open the site in the browser", {}, 1, 1, cmdOpen},
      {"folder", "SITE", "show the site's folder in the file manager", {}, 1, 1, cmdFolder},
      {"shell",
       "SITE",
       "start a shell in the site's folder with the stack's PHP first on PATH",
       {},
       1,
       1,
       cmdShell},
      {"logs",
       "SITE [-f] [--lines N]",
       "show the site's web server logs",
       {{"follow", 'f', "", "keep printing what is added"},
        {"lines", 'n', "N", "lines of each log to show (default 20)"}},
       1,
       1,
       cmdLogs},
      {"env",
       "SITE [KEY[=VALUE]...]",
       "show, read or set the site's .env values",
       {kJson, {"show-secrets", 0, "", "show secret values in clear"}},
       1,
       kAnyCount,
       cmdEnv},
      {"db:sync",
       "SITE",
       "write the local database settings into the site's .env or wp-config.php",
       {kJson},
       1,
       1,
       cmdDbSync},
      {"snapshot", "SITE", "zip the site's files into the backups folder", {}, 1, 1, cmdSnapshot},
      {"import",
       "URL [--name N] [--php V]",
       "make a site from a Git repository",
       {{"name", 0, "N", "site name (default from the URL)"}, php},
       1,
       1,
       cmdImport},
      {"templates", "", "list the marketplace templates", {kJson}, 0, 0, cmdTemplates},
      {"launch",
       "TEMPLATE NAME [--php V]",
       "make a site from a marketplace template",
       {php},
       2,
       2,
       cmdLaunch},
      {"diagnose",
       "[FILE|-]",
       "explain an error log (standard input by default)",
       {kJson},
       0,
       1,
       cmdDiagnose},
      {"scaffold",
       "SITE PROMPT...",
       "generate a Laravel module from a description",
       {kJson},
       2,
       kAnyCount,
       cmdScaffold},
      {"review", "SITE", "review the site's code for common problems", {kJson}, 1, 1, cmdReview},
      {"update",
       "[--check]",
       "install the latest version, or only look for it",
       {{"check", 0, "", "only report whether an update is available"}, kJson},
       0,
       0,
       cmdUpdate},
      {"restart", "", "restart the server and its stack", {}, 0, 0, cmdRestart},
      {"stop", "", "stop the server and its stack", {}, 0, 0, cmdStop},
      {"php:restart", "", "restart the PHP pools", {kJson}, 0, 0, cmdPhpRestart},
      {"service",
       "start|stop|restart SERVICE",
       "control one service (see `tavrik status`)",
       {},
       2,
       2,
       cmdService},
      {"version", "", "show the client's and the server's versions", {}, 0, 0, cmdVersion},
      {"help", "[COMMAND]", "show the commands, or one command's help", {}, 0, 1, cmdHelp},
      {"completion",
       "bash|zsh|powershell",
       "print the shell completion script",
       {},
       1,
       1,
       cmdCompletion},
  };
}

}  // namespace

const std::vector<Command>& commands() {
  // Built once, on first use. Later calls return the same vector, so pointers from findCommand
  // stay valid.
  static const std::vector<Command> kCommands = buildCommands();
  return kCommands;
}

const Command* findCommand(const std::string& name) {
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

std::string commandHelp(const Command& c) {
  std::string out =
      "usage: tavrik " + c.name + (c.usage.empty() ? "" : " " + c.usage) + "\n\n" + c.help + "\n";
  std::vector<std::vector<std::string>> rows;
  std::vector<CommandOption> options = c.options;
  options.push_back(kHelp);
  for (const auto& o : options) {
    // Options without a letter get four spaces, so their long forms line up with those written
    // after "-x, ".
    std::string form = o.letter ? std::string("-") + o.letter + ", " : "    ";
    form += "--" + o.name + (o.argument.empty() ? "" : " " + o.argument);
    rows.push_back({"  " + form, o.help});
  }
  out += "\nOptions:\n" + renderTable({"", ""}, rows).substr(1);
  return out;
}

int Run(const std::vector<std::string>& args, Api& api, Io& io) {
  if (args.empty()) {
    // With no arguments, the overview goes to standard error and the exit status is 2.
    io.err << overview();
    return 2;
  }
  std::string name = args[0];
  // --help, -h and --version are accepted as the first word and mapped to their commands.
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version") name = "version";
  const Command* cmd = findCommand(name);
  if (!cmd) {
    io.err << "tavrik: unknown command \"" << oneLine(name) << "\" (see `tavrik help`)\n";
    return 2;
  }
  std::vector<CommandOption> options = cmd->options;
  options.push_back(kHelp);
  // Context is built before parsing so that a parse error can already report through usage().
  // Color is used only when standard output is a terminal and not disabled.
  Context ctx{*cmd, {}, api, io, io.outTerminal && !io.noColor};
  auto parsed = parseArgs({args.begin() + 1, args.end()}, options);
  if (!parsed) return ctx.usage(parsed.error().message);
  ctx.args = std::move(*parsed);
  // --help is checked before the argument counts, so `tavrik rm --help` works without a SITE.
  if (ctx.args.flag("help")) {
    io.out << commandHelp(*cmd);
    return 0;
  }
  const size_t n = ctx.args.positionals.size();
  if (n < cmd->minArgs) return ctx.usage("missing arguments");
  // A maximum of kAnyCount skips the upper check.
  if (cmd->maxArgs != kAnyCount && n > cmd->maxArgs) return ctx.usage("too many arguments");
  return cmd->handler(ctx);
}

}  // namespace tavrik::cli
