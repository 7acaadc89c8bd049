#pragma once
// Issues the certificates of the sites with mkcert: one certificate per domain, covering the
// domain, its sub-domains and the loopback names, kept as "<domain>.pem" and "<domain>-key.pem"
// in the certificate directory. Domains are lower-cased and trimmed first. The manager never
// installs mkcert's certificate authority anywhere.
//
// Failures come back as values: a domain that is not a host name is refused before mkcert runs
// or a file is removed; a missing or failing mkcert gives "mkcert generation failed: <output>
// (<cause>)". Any thread may call; generation and deletion are serialised by mu_, which is held
// while mkcert runs, so two requests for one domain never run it twice at the same time.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::ssl {

struct CertFiles {
  std::string certPath;  // <sslDir>/<domain>.pem
  std::string keyPath;   // <sslDir>/<domain>-key.pem
  bool operator==(const CertFiles&) const = default;
};

// Whether certificates can be made for the domain (after lower-casing and trimming): a host name
// that mkcert cannot mistake for an option. Error: "invalid domain \"<d>\"".
Status CheckDomain(std::string_view domain);

class Manager {
 public:
  // `mkcertBin` is the preferred program (mkcert under the base directory); when it is not there,
  // mkcert is looked up on the search path. `runner` must outlive the manager.
  Manager(std::string mkcertBin, std::string sslDir, platform::Runner& runner);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Returns the two files of the domain, running mkcert only when one of them is missing.
  // Errors: "invalid domain \"<d>\"", "mkcert generation failed: <output> (<cause>)".
  Result<CertFiles> GenerateCert(std::string_view domain);

  // Removes both files; missing files and removal errors are ignored.
  // Error: "invalid domain \"<d>\"" only.
  Status DeleteCert(std::string_view domain);

 private:
  CertFiles filesOf(const std::string& domain) const;

  const std::string mkcertBin_;
  const std::string sslDir_;
  platform::Runner& runner_;
  std::mutex mu_;  // serialises GenerateCert and DeleteCert, mkcert runs included
};

// Creates the certificate directory if missing (a failure shows later, when mkcert cannot write).
std::unique_ptr<Manager> NewManager(std::string mkcertBin, std::string sslDir,
                                    platform::Runner& runner = platform::systemRunner());

}  // namespace tavrik::ssl
