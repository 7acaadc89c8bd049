/*
 * Finds a WordPress site's plugins by reading their PHP header comments, fetches WP-CLI once into
 * the base directory's bin folder and runs it with the stack's PHP, and finishes new sites from a
 * template's page, theme and plugin lists. BootstrapNiche and FinishInstall first ask ensureWPCLI
 * for the phar. On success every step goes through runWPCLI. On failure they fall back to
 * bootstrapWithWordPress, which hands the same plan to a PHP script through a temporary JSON file.
 * The free functions nicheTheme, nichePages, nichePlugins and emailHost supply the per-template
 * data that both roads use.
 */
#include "toolkits/wordpress.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <system_error>

#include "core/console.hpp"
#include "core/strings.hpp"
#include "installers/laravel.hpp"
#include "net/client.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/tempfile.hpp"
#include "toolkits/wp_script.hpp"

namespace tavrik::toolkits {

namespace fs = std::filesystem;

namespace {

// Only this many leading bytes are searched for header fields, so a field written further down the
// file is not seen and keeps its default.
constexpr size_t kHeaderBytes = 8192;
// How much of a plugin's PHP file is searched for its header.
constexpr size_t kPluginFileBytes = 1 << 20;
// WordPress permalink tags; the same value goes to WP-CLI's rewrite command and into the fallback
// script's data.
constexpr char kPermalinks[] = "/%postname%/";
// The one administrator login that both install roads create.
constexpr char kAdminUser[] = "admin";

// Every template's "contact" page, the default one included, uses this same body.
constexpr char kContactPage[] =
    "<p>Get in touch for bookings, questions or custom requests.</p>\n"
    "<p><strong>Phone:</strong> +1 (555) 013-9999<br>\n"
    "<strong>Email:</strong> hello@tavrik.test</p>";

// Stops at the first listing error, leaves it in `ec` and returns the names gathered so far,
// sorted. The sort makes plugin order independent of the directory's own order.
std::vector<std::string> sortedEntries(const fs::path& dir, std::error_code& ec) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(platform::pathToUtf8(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The first PHP file directly in a plugin folder, in name order, that holds "Plugin Name:".
std::optional<fs::path> mainFile(const fs::path& folder) {
  // A listing error is ignored here, so an unreadable folder behaves like one with no main file.
  std::error_code ec;
  for (const std::string& name : sortedEntries(folder, ec)) {
    if (!strings::hasSuffix(name, ".php")) continue;
    fs::path p = folder / name;
    if (!files::isRegularFile(p)) continue;
    // Reads at most 1,048,576 bytes, so a marker placed beyond that is not found and the next file
    // in name order is tried.
    auto text = files::readRegularFile(p, kPluginFileBytes);
    if (text && text->find("Plugin Name:") != std::string::npos) return p;
  }
  return std::nullopt;
}

void flushLine(const std::string& line) { console::line(line); }

}  // namespace

// ordered_json keeps the keys in insertion order, so the output always lists them as written here.
nlohmann::ordered_json toJson(const WPPluginInfo& p) {
  nlohmann::ordered_json j;
  j["name"] = p.Name;
  j["slug"] = p.Slug;
  j["version"] = p.Version;
  j["author"] = p.Author;
  j["description"] = p.Description;
  j["is_active"] = p.IsActive;
  j["path"] = p.Path;
  return j;
}

WordPressToolkit NewWordPressToolkit(const std::string& baseDir) {
  return WordPressToolkit(
      baseDir, platform::environmentValue(kWPCLIURLSetting, kWPCLIDefaultURL),
      platform::environmentValue(kWPAdminPasswordSetting, kWPAdminPasswordDefault));
}

// Starts from defaults so an unreadable file still yields a record. For example, "hello.php" gets
// Name "hello.php", Slug "hello" and an empty Description.
WPPluginInfo parsePluginHeader(const std::string& filePath, const std::string& entryName) {
  WPPluginInfo info;
  info.Name = entryName;
  info.Slug =
      strings::hasSuffix(entryName, ".php") ? entryName.substr(0, entryName.size() - 4) : entryName;
  info.Version = "1.0.0";
  info.Author = "WordPress Community";
  info.Path = filePath;
  auto text = files::readRegularFile(filePath, kHeaderBytes);
  if (!text) return info;
  const std::string& head = *text;

  using std::regex_constants::icase;
  // Static regexes are compiled once and shared across calls; icase also matches "plugin name:".
  static const std::regex kName(R"(Plugin Name:\s*([^\r\n]+))", icase);
  static const std::regex kVersion(R"(Version:\s*([^\r\n]+))", icase);
  static const std::regex kAuthor(R"(Author:\s*([^\r\n]+))", icase);
  static const std::regex kDescription(R"(Description:\s*([^\r\n]+))", icase);
  auto take = [&head](const std::regex& re, std::string& field) {
    std::smatch m;
    // Only the first match counts, taken up to the end of its line and trimmed; a field that is
    // absent keeps its default.
    if (std::regex_search(head, m, re)) field = strings::trim(m[1].str());
  };
  take(kName, info.Name);
  take(kVersion, info.Version);
  take(kAuthor, info.Author);
  take(kDescription, info.Description);
  return info;
}

Result<std::optional<std::vector<WPPluginInfo>>> WordPressToolkit::ListPlugins(
    const std::string& siteDir) const {
  const fs::path dir = platform::utf8ToPath(siteDir) / "wp-content" / "plugins";
  std::error_code ec;
  // exists() also returns false on an error, so an unreadable path gives nullopt rather than a
  // failure.
  if (!fs::exists(dir, ec)) return std::optional<std::vector<WPPluginInfo>>();
  std::vector<std::string> names = sortedEntries(dir, ec);
  if (ec) return fail("open " + platform::pathToUtf8(dir) + ": " + files::errorText(ec));

  std::vector<WPPluginInfo> plugins;
  for (const std::string& name : names) {
    // Skipped because it is the placeholder WordPress puts in the plugins folder, not a plugin.
    if (name == "index.php") continue;
    const fs::path p = dir / name;
    if (files::isDirectory(p)) {
      // A folder without a PHP file that holds "Plugin Name:" is left out altogether.
      if (auto main = mainFile(p)) plugins.push_back(parsePluginHeader(main->string(), name));
    } else if (strings::hasSuffix(name, ".php") && files::isRegularFile(p)) {
      plugins.push_back(parsePluginHeader(platform::pathToUtf8(p), name));
    }
  }
  // An empty list is reported as nullopt, the same answer as a missing directory.
  if (plugins.empty()) return std::optional<std::vector<WPPluginInfo>>();
  return std::optional<std::vector<WPPluginInfo>>(std::move(plugins));
}

Result<std::string> WordPressToolkit::ensureWPCLI() const {
  const fs::path bin = platform::utf8ToPath(baseDir_) / "bin";
  (void)files::makeDirs(bin);
  const fs::path target = bin / "wp-cli.phar";
  // Held until return, so two threads cannot download into the same target at once.
  auto lock = files::lockPath(target);
  std::error_code ec;
  // A file of 1,000,000 bytes or fewer, such as a small saved error page, does not pass this check
  // and is downloaded again.
  if (files::isRegularFile(target) &&
      static_cast<int64_t>(fs::file_size(target, ec)) > kWPCLIMinBytes && !ec)
    return platform::pathToUtf8(target);

  if (auto st = net::checkHTTPS(wpcliURL_); !st)
    return fail(wrap("ensure wp-cli download: ", st.error()));
  net::Request req;
  req.url = wpcliURL_;
  req.timeout = std::chrono::seconds(300);  // as the WordPress archive
  req.maxRedirects = 10;
  auto head = net::DownloadToFile(req, target);
  if (!head) {
    const std::string& m = head.error().message;
    // Local file errors are passed on unwrapped, so they read as write failures rather than
    // download failures.
    if (m.starts_with("open ") || m.starts_with("write ")) return fail(head.error());
    return fail(wrap("ensure wp-cli download: ", head.error()));
  }
  // Any status other than 200, redirects included once they are exhausted, counts as a failure.
  if (head->status != 200) return fail("ensure wp-cli: bad status " + head->statusText);
  // A failure to set the execute bits is ignored; the phar is run through PHP anyway.
  fs::permissions(target, fs::perms(0755), ec);
  if (!files::isRegularFile(target))
    return fail("write " + platform::pathToUtf8(target) + ": not in place");
  return platform::pathToUtf8(target);
}

RunOutput WordPressToolkit::runWPCLI(const std::string& siteDir,
                                     const std::vector<std::string>& args,
                                     const std::string& input) const {
  // Called on every run, so each WP-CLI command also takes the download lock and checks the file
  // size.
  auto phar = ensureWPCLI();
  if (!phar) return {"", fail(phar.error())};
  platform::Command cmd;
  cmd.program = installers::stackPHP(baseDir_);
  // --allow-root lets WP-CLI run when the daemon runs as root.
  cmd.args = {*phar, "--path=" + siteDir, "--allow-root"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.workDir = platform::utf8ToPath(siteDir);
  cmd.input = input;
  RunOutput r;
  auto out = platform::runCommand(cmd);
  if (!out) {
    r.status = fail(out.error());
    return r;
  }
  r.output = out->combined();
  // Output is kept even on a non-zero exit, so callers can quote it in their error.
  if (out->exitCode != 0) r.status = fail("exit status " + std::to_string(out->exitCode));
  return r;
}

Status WordPressToolkit::BootstrapNiche(const std::string& siteDir, const std::string& templateID,
                                        const std::string& title, const std::string& url) const {
  auto phar = ensureWPCLI();
  if (phar) return bootstrapWithWPCLI(siteDir, templateID, title, url);
  // With "wp-hotel" this reads "contact-form-7, easy-appointments", the plugins that the fallback
  // leaves out.
  std::string skipped = strings::join(nichePlugins(templateID), ", ");
  flushLine("[MARKETPLACE] WP-CLI unavailable (" + phar.error().message + "): finishing " +
            siteDir + " with its own WordPress; plugins not installed: " + skipped);
  return bootstrapWithWordPress(siteDir, templateID, title, url, adminPassword_, false);
}

Status WordPressToolkit::FinishInstall(const std::string& siteDir, const std::string& title,
                                       const std::string& url,
                                       const std::string& adminPassword) const {
  if (ensureWPCLI()) {
    auto wp = [&](std::vector<std::string> args, const std::string& input = "") {
      return runWPCLI(siteDir, args, input);
    };
    // A successful is-installed means the site is already set up, so it is left untouched.
    if (wp({"core", "is-installed"}).status) return {};
    RunOutput r = wp({"core", "install", "--url=" + url, "--title=" + title,
                      std::string("--admin_user=") + kAdminUser, "--prompt=admin_password",
                      "--admin_email=admin@" + emailHost(url), "--skip-email"},
                     adminPassword + "\n");
    if (!r.status)
      return fail("wp core install failed: " + r.output + " | " + r.status.error().message);
    return {};
  }
  // The empty template ID does not matter here, because installOnly makes the script stop after
  // the install.
  return bootstrapWithWordPress(siteDir, "", title, url, adminPassword, true);
}

Status WordPressToolkit::bootstrapWithWPCLI(const std::string& siteDir,
                                            const std::string& templateID, const std::string& title,
                                            const std::string& url) const {
  auto wp = [&](std::vector<std::string> args, const std::string& input = "") {
    return runWPCLI(siteDir, args, input);
  };
  // A failing is-installed, whether the site is not installed or WP-CLI itself broke, leads to an
  // install attempt; only that attempt's failure stops the bootstrap.
  if (!wp({"core", "is-installed"}).status) {
    // The password is answered on standard input, never placed on the command line.
    RunOutput r = wp({"core", "install", "--url=" + url, "--title=" + title,
                      std::string("--admin_user=") + kAdminUser, "--prompt=admin_password",
                      "--admin_email=admin@" + emailHost(url), "--skip-email"},
                     adminPassword_ + "\n");
    if (!r.status)
      return fail("wp core install failed: " + r.output + " | " + r.status.error().message);
  }
  (void)wp({"theme", "activate", nicheTheme(templateID)});
  std::string front;
  for (const NichePage& p : nichePages(templateID)) {
    RunOutput r = wp({"post", "create", "--post_type=page", "--post_status=publish",
                      "--post_title=" + p.Title, "--post_name=" + p.Slug,
                      "--post_content=" + p.Content, "--porcelain"});
    // --porcelain prints only the new post ID. None of the listed page sets has the slug "home",
    // so in practice the page below provides the front page.
    if (r.status && p.Slug == "home") front = strings::trim(r.output);
  }
  if (front.empty()) {
    RunOutput r = wp({"post", "create", "--post_type=page", "--post_status=publish",
                      "--post_title=Home", "--post_name=home", "--porcelain"});
    if (r.status) front = strings::trim(r.output);
  }
  (void)wp({"option", "update", "show_on_front", "page"});
  if (!front.empty()) (void)wp({"option", "update", "page_on_front", front});
  (void)wp({"rewrite", "structure", kPermalinks, "--hard"});
  // Each slug is installed and activated on its own, so one failed plugin does not stop the
  // others.
  for (const std::string& slug : nichePlugins(templateID))
    (void)wp({"plugin", "install", slug, "--activate"});
  return {};
}

Status WordPressToolkit::bootstrapWithWordPress(const std::string& siteDir,
                                                const std::string& templateID,
                                                const std::string& title, const std::string& url,
                                                const std::string& adminPassword,
                                                bool installOnly) const {
  nlohmann::ordered_json data;
  data["site_dir"] = siteDir;
  data["url"] = url;
  data["title"] = title;
  data["admin_user"] = kAdminUser;
  data["admin_password"] = adminPassword;
  // The script reads this flag to decide whether to stop after the install.
  data["install_only"] = installOnly;
  data["admin_email"] = "admin@" + emailHost(url);
  data["theme"] = nicheTheme(templateID);
  data["pages"] = nlohmann::ordered_json::array();
  for (const NichePage& p : nichePages(templateID))
    data["pages"].push_back({{"slug", p.Slug}, {"title", p.Title}, {"content", p.Content}});
  data["permalink_structure"] = kPermalinks;
  data["plugins"] = nichePlugins(templateID);

  // Both files are private to us (mode 0600) and removed whatever happens.
  auto dataFile = platform::writeTempFile(
      "tavrik-wp-niche-", data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // The empty part before "|" keeps the "<output> | <error>" shape promised in the header.
  if (!dataFile) return fail("wp core install failed:  | " + dataFile.error().message);
  auto script = platform::writeTempFile("tavrik-wp-niche-script-", kWPNicheScript);
  if (!script) {
    std::error_code ec;
    // The data file already exists, so it must be removed here; the script write failed before the
    // normal cleanup below.
    fs::remove(*dataFile, ec);
    return fail("wp core install failed:  | " + script.error().message);
  }
  platform::Command cmd;
  cmd.program = installers::stackPHP(baseDir_);
  cmd.args = {script->string(), dataFile->string()};
  cmd.workDir = platform::utf8ToPath(siteDir);
  auto out = platform::runCommand(cmd);
  std::error_code ec;
  // Both files are removed before the result is examined, so every return below leaves no temp
  // files.
  fs::remove(*dataFile, ec);
  fs::remove(*script, ec);

  if (!out) return fail("wp core install failed:  | " + out.error().message);
  const std::string output = out->combined();
  // Past the installation every step's failure is passed over, as with WP-CLI.
  if (output.find("wordpress: installed\n") != std::string::npos ||
      output.find("wordpress: already installed\n") != std::string::npos)
    return {};
  // An exit code of 0 without a marker means the script ended before WordPress reported a state.
  std::string why = out->exitCode != 0 ? "exit status " + std::to_string(out->exitCode)
                                       : "WordPress did not load";
  return fail("wp core install failed: " + output + " | " + why);
}

std::string nicheTheme(std::string_view templateID) {
  // "wp-hotel" becomes "tavrik-hotel"; an ID without the prefix, such as "blog", gives
  // "tavrik-blog".
  if (templateID.starts_with("wp-")) templateID.remove_prefix(3);
  return "tavrik-" + std::string(templateID);
}

std::string emailHost(std::string_view url) {
  // The schemes are removed in this order, and only these two; any port or path stays in the
  // result.
  if (url.starts_with("http://")) url.remove_prefix(7);
  if (url.starts_with("https://")) url.remove_prefix(8);
  return std::string(url);
}

std::vector<std::string> nichePlugins(std::string_view templateID) {
  if (templateID == "wp-saas") return {"contact-form-7", "wpforms-lite"};
  if (templateID == "wp-hotel") return {"contact-form-7", "easy-appointments"};
  if (templateID == "wp-restaurant") return {"contact-form-7", "restaurant-reservations"};
  // An unknown or empty template gets only the common contact-form plugin.
  return {"contact-form-7"};
}

// Page order is creation order on both roads. The ID is matched exactly, so an unknown one gets
// the generic pair below.
std::vector<NichePage> nichePages(std::string_view templateID) {
  if (templateID == "wp-restaurant")
    return {
        {"menu", "The Menu",
         "<p>Our seasonal kitchen menu is made fresh daily from local ingredients.</p>\n"
         "<ul>\n"
         "<li><strong>Grilled Ribeye Steak</strong> - $38. Dry-aged ribeye with herb butter and "
         "charred greens.</li>\n"
         "<li><strong>Truffle Risotto</strong> - $26. Creamy arborio rice with black truffle and "
         "parmesan.</li>\n"
         "<li><strong>Seared Salmon</strong> - $29. Crisp-skinned salmon on lemon and dill "
         "potatoes.</li>\n"
         "<li><strong>Wood-Fired Pizza</strong> - $18. Tomato, mozzarella and basil from the "
         "stone oven.</li>\n"
         "</ul>"},
        {"book-a-table", "Book a Table",
         "<p>Reserve your table online: choose a date and the size of your party.</p>\n"
         "<p>[booking]</p>"},
        {"about", "About Us",
         "<p>Founded in 2012, our bistro cooks seasonal, farm-to-table food for friends old and "
         "new.</p>"},
        {"contact", "Contact", kContactPage},
    };
  if (templateID == "wp-hotel")
    return {
        {"rooms", "Rooms & Suites",
         "<p>Elegant suites with sea views, premium amenities and a 24/7 concierge.</p>\n"
         "<p>[latepoint_booking_form]</p>"},
        {"book-a-table", "Book a Stay",
         "<p>Check availability and reserve your stay online.</p>\n"
         "<p>[latepoint_booking_form]</p>"},
        {"about", "The Experience",
         "<p>A resort of spa days, pool afternoons, fine dining and unforgettable sunsets.</p>"},
        {"contact", "Contact", kContactPage},
    };
  if (templateID == "wp-saas")
    return {
        {"pricing", "Pricing",
         "<p>Simple, transparent pricing that grows with your team.</p>\n"
         "<ul>\n"
         "<li><strong>Starter</strong> - $29/mo, up to 5 seats</li>\n"
         "<li><strong>Growth</strong> - $79/mo, unlimited seats</li>\n"
         "<li><strong>Enterprise</strong> - $199/mo, SSO &amp; SLA</li>\n"
         "</ul>"},
        {"contact", "Contact", kContactPage},
        {"about", "About the Product",
         "<p>Software that removes friction: a streamlined workflow, clear insights and "
         "growth-ready tooling.</p>"},
    };
  return {
      {"about", "About",
       "<p>Provisioned by TavrikServer. Personalise this page from the WordPress dashboard.</p>"},
      {"contact", "Contact", kContactPage},
  };
}

}  // namespace tavrik::toolkits
