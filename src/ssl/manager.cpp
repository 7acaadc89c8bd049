/*
 * Issues and removes mkcert certificates for one domain at a time. normalise turns each domain
 * into the file-name form or refuses it. filesOf maps that form to the two paths in the
 * certificate directory. GenerateCert runs mkcert only when a file is missing and wraps every
 * failure through generationFailed. Both public methods hold mu_ for their whole run.
 */
#include "ssl/manager.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::ssl {

namespace {

// The domain as the files are named, or an error. mkcert reads an argument that starts with "-"
// as an option ("-install" would touch the machine's trust stores), so a leading hyphen, which no
// host name has, is refused as well.
Result<std::string> normalise(std::string_view domain) {
  std::string d = strings::toLower(strings::trim(domain));
  // isHostName is tested first, so front() is reached only on a name it accepted.
  if (!strings::isHostName(d) || d.front() == '-') {
    // The message quotes the input as given, not the trimmed form: " x" is shown with its space.
    return fail(fmt::format("invalid domain {:?}", domain));
  }
  return d;
}

Error generationFailed(std::string_view output, Error cause) {
  Error e = makeError(fmt::format("mkcert generation failed: {} ({})", output, cause.message));
  // The cause is kept alongside the message, so callers can read the start or exit error on its
  // own.
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace

Status CheckDomain(std::string_view domain) {
  if (auto d = normalise(domain); !d) return fail(d.error());
  return {};
}

Manager::Manager(std::string mkcertBin, std::string sslDir, platform::Runner& runner)
    : mkcertBin_(std::move(mkcertBin)), sslDir_(std::move(sslDir)), runner_(runner) {}

CertFiles Manager::filesOf(const std::string& domain) const {
  return {platform::pathToUtf8(platform::utf8ToPath(sslDir_) / (domain + ".pem")),
          platform::pathToUtf8(platform::utf8ToPath(sslDir_) / (domain + "-key.pem"))};
}

Result<CertFiles> Manager::GenerateCert(std::string_view domain) {
  std::lock_guard lock(mu_);
  auto d = normalise(domain);
  if (!d) return fail(d.error());
  CertFiles out = filesOf(*d);
  // Both files must exist. If only one is left, mkcert runs again and rewrites both.
  if (files::exists(platform::utf8ToPath(out.certPath)) &&
      files::exists(platform::utf8ToPath(out.keyPath)))
    return out;

  std::string name = platform::programFileName("mkcert");
  // findProgram tries the preferred mkcert first and then the search path. An empty result means
  // neither has it.
  fs::path program = platform::findProgram(platform::utf8ToPath(mkcertBin_), name);
  if (program.empty()) {
    return fail(generationFailed(
        "", makeError(fmt::format("cannot run {}: not found at {} nor on the search path", name,
                                  mkcertBin_))));
  }
  platform::Command cmd;
  cmd.program = program;
  // A single certificate covers the domain, its sub-domains, localhost and both loopback
  // addresses.
  cmd.args = {"-cert-file", out.certPath, "-key-file", out.keyPath, *d,
              "*." + *d,    "localhost",  "127.0.0.1", "::1"};
  auto run = runner_.Run(cmd);
  // A start failure has no output, so the message holds an empty output before " (".
  if (!run) return fail(generationFailed("", run.error()));
  if (run->exitCode != 0) {
    return fail(generationFailed(
        run->combined(), makeError(fmt::format("{}: exit status {}", platform::pathToUtf8(program),
                                               run->exitCode))));
  }
  return out;
}

Status Manager::DeleteCert(std::string_view domain) {
  std::lock_guard lock(mu_);
  auto d = normalise(domain);
  if (!d) return fail(d.error());
  CertFiles f = filesOf(*d);
  std::error_code ec;
  // Removal errors land in ec and are discarded, so a missing file still counts as success.
  fs::remove(platform::utf8ToPath(f.certPath), ec);
  fs::remove(platform::utf8ToPath(f.keyPath), ec);
  return {};
}

std::unique_ptr<Manager> NewManager(std::string mkcertBin, std::string sslDir,
                                    platform::Runner& runner) {
  (void)files::makeDirs(platform::utf8ToPath(sslDir));
  return std::make_unique<Manager>(std::move(mkcertBin), std::move(sslDir), runner);
}

}  // namespace tavrik::ssl
