#include "net/testing/https_fixture.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/strings.hpp"

namespace tavrik::net::testing {

namespace fs = std::filesystem;

namespace {

// Deleters that let the unique_ptr aliases free OpenSSL objects on every early return.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names issuer and subject so that extensions such as the authority key identifier
  // can draw on the issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes the certificate self-signed, with its own subject as issuer name; the
// signature always uses issuerKey, so for a self-signed certificate the caller passes its own key.
Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
              const std::vector<std::pair<int, const char*>>& exts) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // 2 is the zero-based value that means X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour before now until seven days after.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : exts)
    if (!addExt(cert.get(), signer, nid, value)) return nullptr;
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Writes the certificate when one is given and otherwise the private key, unencrypted; a failed
// close also counts as failure.
bool writePem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = cert != nullptr
                ? PEM_write_X509(f, cert) == 1
                : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

Result<std::unique_ptr<HttpsFixture>> HttpsFixture::Start() {
  std::unique_ptr<HttpsFixture> fx(new HttpsFixture());
  // Eight random bytes become sixteen hex digits, so that concurrent fixtures get separate
  // folders.
  unsigned char rnd[8];
  RAND_bytes(rnd, sizeof rnd);
  std::string suffix;
  static const char* kHex = "0123456789abcdef";
  for (unsigned char b : rnd) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 15];
  }
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("tavrik-https-fixture-" + suffix);
  fs::create_directories(dir, ec);
  if (ec) return fail("https fixture: cannot create " + dir.string() + ": " + ec.message());
  // Set before key generation so that the destructor removes the folder after any later failure.
  fx->dir_ = dir.string();

  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return fail("https fixture: cannot generate keys");
  // The authority may sign certificates; its subject key identifier lets the server certificate
  // point back to it.
  Cert ca = makeCert(caKey.get(), "Tavrik Test CA", nullptr, caKey.get(), 1,
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});
  if (!ca) return fail("https fixture: cannot make the authority certificate");
  Cert server = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2,
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                          {NID_authority_key_identifier, "keyid:always"}});
  if (!server) return fail("https fixture: cannot make the server certificate");
  fs::path caPath = dir / "ca.pem", certPath = dir / "server.pem", keyPath = dir / "server-key.pem";
  if (!writePem(caPath, ca.get(), nullptr) || !writePem(certPath, server.get(), nullptr) ||
      !writePem(keyPath, nullptr, serverKey.get()))
    return fail("https fixture: cannot write the certificates to " + dir.string());

  fx->server_ =
      std::make_unique<httplib::SSLServer>(certPath.string().c_str(), keyPath.string().c_str());
  if (!fx->server_->is_valid()) return fail("https fixture: the server rejected its certificate");
  HttpsFixture* self = fx.get();
  // One handler serves every path; the route is copied under the lock, so the reply is built
  // without holding it.
  fx->server_->Get(".*", [self](const httplib::Request& req, httplib::Response& res) {
    Route route;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->counts_[req.path]++;
      auto& seen = self->lastHeaders_[req.path];
      seen.clear();
      // Header names are lowered so that lastHeader matches them whatever case the client used.
      for (const auto& [k, v] : req.headers) seen[strings::toLower(k)] = v;
      if (auto it = self->routes_.find(req.path); it != self->routes_.end()) {
        route = it->second;
        found = true;
      }
    }
    if (!found) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (route.delay.count() > 0) std::this_thread::sleep_for(route.delay);
    if (!route.redirectTo.empty()) {
      // A redirect uses the route's status when it is 3xx and 302 otherwise.
      res.set_redirect(route.redirectTo,
                       route.status >= 300 && route.status < 400 ? route.status : 302);
      return;
    }
    res.status = route.status;
    std::string type = "application/octet-stream";
    // Content-Type becomes the content type argument rather than a plain header.
    for (const auto& [k, v] : route.headers) {
      if (strings::equalFold(k, "Content-Type"))
        type = v;
      else
        res.set_header(k, v);
    }
    if (route.chunked) {
      // The body is shared so the provider can be copied and still reach it later. Example: 204800
      // bytes go out as pieces of 65536, 65536, 65536 and 8192, and done() follows the last piece.
      auto body = std::make_shared<std::string>(std::move(route.body));
      res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
        size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
        if (n > 0) sink.write(body->data() + offset, n);
        if (offset + n >= body->size()) sink.done();
        return true;
      });
    } else {
      res.set_content(std::move(route.body), type);
    }
  });
  // Binding first makes the port known before listening starts on the thread.
  int port = fx->server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("https fixture: cannot bind 127.0.0.1");
  fx->port_ = port;
  fx->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  while (!fx->server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return fx;
}

HttpsFixture::~HttpsFixture() {
  Stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void HttpsFixture::Stop() {
  // stop makes listen_after_bind return, so the join ends; a second call finds the thread already
  // joined.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsFixture::Handle(const std::string& path, Route route) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[path] = std::move(route);
}

std::string HttpsFixture::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// The ca.pem written by Start, the authority that req() tells the client to trust.
std::string HttpsFixture::caFile() const { return (fs::path(dir_) / "ca.pem").string(); }

// A path never requested counts 0.
int HttpsFixture::requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

// The name is lowered to match the recorded keys; an unknown path or header gives "".
std::string HttpsFixture::lastHeader(const std::string& path, const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = lastHeaders_.find(path);
  if (it == lastHeaders_.end()) return "";
  auto h = it->second.find(strings::toLower(name));
  return h == it->second.end() ? "" : h->second;
}

}  // namespace tavrik::net::testing
