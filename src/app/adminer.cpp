// The database manager site at http://db.test, published at every start.

#include <filesystem>

#include "app/engine.hpp"
#include "core/console.hpp"
#include "core/strings.hpp"
#include "domain/php.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

Result<std::string> renderAdminerVHost(const std::string& adminerDir) {
  const std::string root = strings::replaceAll(adminerDir, "\\", "/");
  // The logs directory sits beside the Adminer directory, under the base directory.
  const std::string logs = root.substr(0, root.find_last_of('/') + 1) + "logs";
  // Plain HTTP only, always on the default pool.
  auto handlers = nginx::phpHandlers(domain::kDefaultPHPPort);
  if (!handlers) return fail(handlers.error());
  auto source = text::embedded("app/adminer.conf");
  if (!source) return fail(source.error());
  return text::render("adminer.conf", *source,
                      {{"Root", root},
                       {"AccessLog", logs + "/db.test_access.log"},
                       {"ErrorLog", logs + "/db.test_error.log"},
                       {"PHPHandlers", *handlers}});
}

std::string adminerVHostConfig(const std::string& adminerDir) {
  return renderAdminerVHost(adminerDir).value_or("");
}

Result<bool> ServerEngine::writeAdminerVHost() {
  const fs::path base = platform::utf8ToPath(baseDir_);
  auto text = renderAdminerVHost(platform::pathToUtf8(base / "adminer"));
  if (!text) return fail(text.error());
  const fs::path conf = base / "nginx" / "vhosts" / "db.test.conf";
  if (files::readFile(conf).value_or("") == *text) return false;
  if (auto st = files::writeFile(conf, *text); !st) return fail(st.error());
  return true;
}

Status ServerEngine::ProvisionAdminer() {
  const fs::path base = platform::utf8ToPath(baseDir_);
  const fs::path adminer = base / "adminer";
  (void)files::makeDirs(adminer);
  (void)files::makeDirs(base / "logs");
  const fs::path index = adminer / "index.php";
  if (!files::exists(index)) {
    console::line("⚠️  [ADMINER] " + platform::pathToUtf8(index) +
                  " missing — vhost will still be published; place the Adminer bundle there to "
                  "use it.");
  } else {
    console::line("✅ [ADMINER] Adminer bundle found at " + platform::pathToUtf8(index));
  }
  (void)servicesMgr_->StartMySQL();
  (void)servicesMgr_->StartPHPFastCGI(domain::kDefaultPHPVersion, domain::kDefaultPHPPort);

  // The page that signs the manager in with a one-time ticket from the dashboard.
  auto page = renderDatabaseSignInPage("http://127.0.0.1:48120");
  if (!page || !files::writeFileAtomic(adminer / kDatabaseSignInPage, *page, /*sync=*/false))
    console::line("⚠️  [ADMINER] could not write the sign-in page " +
                  (adminer / kDatabaseSignInPage).string());

  // The engine writes the vhost before nginx first starts, so that nginx starts once.
  auto written = writeAdminerVHost();
  if (!written) return fail(wrap("failed to write adminer vhost: ", written.error()));
  if (auto st = hostsMgr_->AddDomain("db.test"); !st)
    console::line("⚠️  [ADMINER] hosts entry warning: " + st.error().message);
  const bool served = !*written && process::isProcessAlive(servicesMgr_->ServicePID("nginx"));
  if (!served) {
    // Announced only when nginx serves it; the warning names what keeps it from being served.
    if (auto st = servicesMgr_->ReloadNginx(); !st) {
      console::line("⚠️  [ADMINER] nginx reload warning: " + st.error().message);
      return {};
    }
  }
  console::line("🌐 [ADMINER] Database Manager available at http://db.test");
  return {};
}

}  // namespace tavrik::app
