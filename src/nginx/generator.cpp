#include "nginx/generator.hpp"

#include <fmt/format.h>

#include <charconv>
#include <system_error>
#include <tuple>

#include "core/strings.hpp"
#include "domain/frameworks.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::nginx {

namespace {

// Parses a compiled-in template of this package.
Result<text::Template> parseTemplate(std::string_view name) {
  auto source = text::embedded("nginx/" + std::string(name));
  if (!source) return fail(source.error());
  return text::Template::Parse(std::string(name), *source);
}

std::string forwardSlashes(std::string_view s) {
  return strings::replaceAll(std::string(s), "\\", "/");
}

// Joins with a forward slash; both parts already use forward slashes.
std::string joinSlash(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

// Inside a quoted nginx string a quote ends the string and "$" starts a variable, so a path
// holding either would change what the configuration says.
Status checkQuotable(std::string_view what, std::string_view value) {
  for (unsigned char c : value) {
    if (c == '"' || c == '$' || c < 0x20 || c == 0x7f) {
      return fail(fmt::format("unsafe {} {:?} for an nginx configuration", what, value));
    }
  }
  return {};
}

// The certificate files are named after the server's own first name, which nginx fills in when a
// handshake asks for them: the name comes from the configuration (lower-cased), never from the
// client, whose unknown or missing name gets the default server and so that server's own files.
// A variable in the path also keeps nginx from reading every site's certificate at each reload.
constexpr std::string_view kServerName = "${server_name}";

Status checkDomain(std::string_view domain) {
  if (!strings::isHostName(domain)) return fail(fmt::format("invalid domain {:?}", domain));
  return {};
}

}  // namespace

Result<bool> supportsHttp2Directive(std::string_view version) {
  auto invalid = [&] { return fail(fmt::format("invalid nginx version {:?}", version)); };
  std::vector<std::string> parts = strings::split(version, '.');
  if (parts.size() < 2 || parts.size() > 3) return invalid();
  int nums[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty() || p.size() > 6) return invalid();
    for (char c : p)
      if (c < '0' || c > '9') return invalid();
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), nums[i]);
    if (ec != std::errc() || end != p.data() + p.size()) return invalid();
  }
  return std::tie(nums[0], nums[1], nums[2]) >= std::make_tuple(1, 25, 1);
}

Result<std::string> phpHandlers(int fastCGIPort) {
  // Parsed once: every vhost and the database manager's site include it.
  static const Result<text::Template> tmpl = parseTemplate("php-handlers.conf");
  if (!tmpl) return fail(tmpl.error());
  return tmpl->Render({{"FastCGIPort", fastCGIPort}});
}

std::string routingRule(std::string_view framework) {
  return std::string(domain::frameworkOrCustom(strings::toLower(framework)).tryFiles);
}

Generator::Generator(std::string vhostsDir, std::string logsDir, std::string sslDir,
                     text::Template tmpl)
    : vhostsDir_(std::move(vhostsDir)),
      logsDir_(std::move(logsDir)),
      sslDir_(std::move(sslDir)),
      tmpl_(std::move(tmpl)) {}

Status Generator::SetNginxVersion(std::string_view version) {
  auto modern = supportsHttp2Directive(version);
  if (!modern) return fail(modern.error());
  http2Directive_.store(*modern);
  return {};
}

fs::path Generator::vhostPath(std::string_view domain) const {
  return platform::utf8ToPath(vhostsDir_) / (std::string(domain) + ".conf");
}

VHostConfigData Generator::configData(int fastCGIPort, const domain::Site& site) const {
  VHostConfigData d;
  d.Domain = site.Domain;
  d.WebRoot = forwardSlashes(site.Path);
  if (!site.PublicDir.empty()) d.WebRoot = joinSlash(d.WebRoot, forwardSlashes(site.PublicDir));
  std::string ssl = forwardSlashes(sslDir_);
  d.SSLCert = joinSlash(ssl, std::string(kServerName) + ".pem");
  d.SSLKey = joinSlash(ssl, std::string(kServerName) + "-key.pem");
  d.LogsDir = forwardSlashes(logsDir_);
  d.Framework = strings::toLower(site.Framework);
  d.FastCGIPort = fastCGIPort;
  return d;
}

Status Generator::CheckSite(const domain::Site& site) const {
  if (auto ok = checkDomain(site.Domain); !ok) return ok;
  VHostConfigData d = configData(0, site);
  const std::string sslDir = forwardSlashes(sslDir_);
  for (auto [what, value] : {std::pair<std::string_view, const std::string&>{"web root", d.WebRoot},
                             {"certificate directory", sslDir},
                             {"logs directory", d.LogsDir}}) {
    if (auto ok = checkQuotable(what, value); !ok) return ok;
  }
  return {};
}

Result<std::string> Generator::RenderVHost(int fastCGIPort, const domain::Site& site) const {
  if (auto ok = CheckSite(site); !ok) return fail(ok.error());
  VHostConfigData d = configData(fastCGIPort, site);
  auto handlers = phpHandlers(d.FastCGIPort);
  if (!handlers) return fail(wrap("template rendering error: ", handlers.error()));
  auto text = tmpl_.Render({
      {"Domain", d.Domain},
      {"Http2Directive", usesHttp2Directive()},
      {"WebRoot", d.WebRoot},
      {"SSLCert", d.SSLCert},
      {"SSLKey", d.SSLKey},
      {"TryFiles", routingRule(d.Framework)},
      {"LogsDir", d.LogsDir},
      {"PHPHandlers", *handlers},
  });
  if (!text) return fail(wrap("template rendering error: ", text.error()));
  return text;
}

Status Generator::GenerateVHost(int fastCGIPort, const domain::Site& site) const {
  auto text = RenderVHost(fastCGIPort, site);
  if (!text) return fail(text.error());
  // Written beside and renamed into place, so a reload never reads half a file; the temporary
  // name does not end in ".conf", so nginx never includes it.
  return files::writeFileAtomic(vhostPath(site.Domain), *text, /*sync=*/false);
}

Status Generator::DeleteVHost(std::string_view domain) const {
  if (auto ok = checkDomain(domain); !ok) return ok;
  fs::path path = vhostPath(domain);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail(fmt::format("remove {}: {}", platform::pathToUtf8(path), files::errorText(ec)));
  }
  return {};
}

Result<std::unique_ptr<Generator>> NewGenerator(std::string vhostsDir, std::string logsDir,
                                                std::string sslDir) {
  for (const auto& dir : {vhostsDir, logsDir, sslDir})
    (void)files::makeDirs(platform::utf8ToPath(dir));
  auto tmpl = parseTemplate("vhost.conf");
  if (!tmpl) return fail(wrap("failed to parse vhost template: ", tmpl.error()));
  return std::make_unique<Generator>(std::move(vhostsDir), std::move(logsDir), std::move(sslDir),
                                     std::move(*tmpl));
}

}  // namespace tavrik::nginx
