/*
 * Fetches an update manifest into a memory buffer capped at 1 MiB, decodes it with typed field
 * readers, picks the package offered to this platform and compares its version with the installed
 * one. A download runs in separate steps. It checks the inputs and the https scheme before any
 * request, then streams the body into a randomly named .part file while hashing it, compares the
 * digest without regard to case, and renames the file to the package name. Every failure after the
 * part file may exist removes it again.
 */
#include "updater/check.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "core/random.hpp"
#include "core/strings.hpp"
#include "domain/json.hpp"
#include "net/client.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/rawfile.hpp"
#include "version/compare.hpp"

namespace tavrik::updater {

namespace fs = std::filesystem;

namespace {

// Covers the whole package fetch: 900 seconds, or fifteen minutes.
constexpr std::chrono::seconds kDownloadTimeout{900};
// A manifest is a few hundred bytes; an answer beyond this is not one, whatever it holds.
constexpr size_t kMaxManifestBytes = 1 << 20;

// Keeps the manifest in memory, refusing more than kMaxManifestBytes.
class ManifestSink final : public net::BodySink {
 public:
  // The status is not checked here, so even a non-200 body is buffered up to the limit. Check
  // looks at the status only after Fetch returns.
  Status Begin(const net::ResponseHead&) override { return {}; }
  Status Write(std::string_view chunk) override {
    // The limit is checked before appending, so the body never exceeds 1 << 20 = 1048576 bytes.
    // For example, 1048000 buffered plus a 1000-byte chunk is refused. tooLarge_ lets Check tell
    // this failure apart from a transport error.
    if (body_.size() + chunk.size() > kMaxManifestBytes) {
      tooLarge_ = true;
      return fail("manifest too large");
    }
    body_.append(chunk);
    return {};
  }
  const std::string& body() const { return body_; }
  bool tooLarge() const { return tooLarge_; }

 private:
  std::string body_;
  bool tooLarge_ = false;
};

// A string field: absent and null read as empty, any other type is an error.
Status readString(const domain::ordered_json& j, const char* key, std::string& out) {
  // An absent or null key leaves out untouched, so the Manifest's defaults stay in place.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string())
    return fail(std::string("field ") + key + ": expected a string, got " + it->type_name());
  out = it->get<std::string>();
  return {};
}

// Accepts integers only: "12" and 1.5 are refused, as the tests show.
Status readInt(const domain::ordered_json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, is refused instead of being
    // read into the signed field.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX))
      return fail(std::string("field ") + key + ": number out of range");
    out = it->get<int64_t>();
    return {};
  }
  return fail(std::string("field ") + key + ": expected an integer, got " + it->type_name());
}

// Streams the answer into a temporary file and a SHA-256 digest at once.
class HashingFileSink final : public net::BodySink {
 public:
  // Only stores the path. No file and no digest exist until Begin accepts the response.
  explicit HashingFileSink(fs::path path) : path_(std::move(path)) {}
  // Releases the file and digest when Finish was never reached, for example after a failed fetch.
  ~HashingFileSink() override {
    if (file_ != nullptr) std::fclose(file_);
    if (md_ != nullptr) EVP_MD_CTX_free(md_);
  }

  Status Begin(const net::ResponseHead& head) override {
    // A non-200 answer is refused before any file is created, so a 404 leaves nothing on disk.
    if (head.status != 200) return fail("download returned HTTP " + head.statusText);
    md_ = EVP_MD_CTX_new();
    if (md_ == nullptr || EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1)
      return fail("sha256: cannot initialise the digest");
    // The file is opened only after the digest is ready.
    file_ = files::openStream(path_, "wb");
    if (file_ == nullptr)
      return fail("open " + platform::pathToUtf8(path_) + ": " + files::errnoText(errno));
    return {};
  }

  // Relies on Begin having succeeded, because file_ and md_ are used without checks.
  Status Write(std::string_view chunk) override {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size())
      return fail("write " + platform::pathToUtf8(path_) + ": " + files::errnoText(errno));
    // The digest is updated only after the bytes are written, so it covers exactly what is in the
    // file.
    EVP_DigestUpdate(md_, chunk.data(), chunk.size());
    return {};
  }

  // Flushes the file to disk, closes it and returns the digest in lower-case hexadecimal.
  Result<std::string> Finish() {
    // exchange clears file_ so the destructor does not close the stream a second time.
    std::FILE* f = std::exchange(file_, nullptr);
    // The data is synced before the rename makes it the package. With no open file, EBADF is
    // reported.
    int err = f == nullptr ? EBADF : platform::syncStream(f);
    bool ok = err == 0;
    // A close error replaces err only when the sync succeeded, so the first failure's reason is
    // the one reported.
    if (f != nullptr && std::fclose(f) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) return fail("write " + platform::pathToUtf8(path_) + ": " + files::errnoText(err));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // For SHA-256, len becomes 32, and toHex turns that into 64 characters.
    EVP_DigestFinal_ex(md_, digest, &len);
    return random::toHex(std::string_view(reinterpret_cast<const char*>(digest), len));
  }

  // True once Begin passed the status check. Download uses it to decide whether a part file may
  // exist.
  bool opened() const { return md_ != nullptr; }

 private:
  fs::path path_;
  std::FILE* file_ = nullptr;
  EVP_MD_CTX* md_ = nullptr;
};

}  // namespace

// Reads the top-level strings and sizes, then validates published_at, then the files list and the
// packages object. The first failing field ends decoding with its message.
Result<Manifest> decodeManifest(std::string_view text) {
  auto parsed = domain::parseJson(text);
  if (!parsed) return fail(parsed.error());
  const auto& j = *parsed;
  if (!j.is_object()) return fail(std::string("expected an object, got ") + j.type_name());
  Manifest m;
  // All readers in the braced list run before the loop checks any result. The error returned is
  // the first one in list order.
  for (auto st :
       {readString(j, "product", m.Product), readString(j, "channel", m.Channel),
        readString(j, "latest_version", m.LatestVersion),
        readString(j, "min_version", m.MinVersion), readString(j, "release_notes", m.ReleaseNotes),
        readString(j, "download_url", m.DownloadURL), readString(j, "zip_sha256", m.ZipSHA256),
        readInt(j, "size_bytes", m.SizeBytes)})
    if (!st) return fail(st.error());
  // The time is only validated by parseTime. The original text is what gets stored.
  if (auto it = j.find("published_at"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return fail("field published_at: expected an RFC 3339 time");
    auto t = domain::parseTime(it->get<std::string>());
    if (!t) return fail(t.error());
    m.PublishedAt = it->get<std::string>();
  }
  if (auto it = j.find("files"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return fail("field files: expected a list");
    for (const auto& entry : *it) {
      if (!entry.is_object()) return fail("field files: expected objects");
      ManifestFile f;
      for (auto st : {readString(entry, "path", f.Path), readString(entry, "sha256", f.SHA256),
                      readInt(entry, "size_bytes", f.SizeBytes)})
        if (!st) return fail(st.error());
      m.Files.push_back(std::move(f));
    }
  }
  if (auto it = j.find("packages"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("field packages: expected an object");
    // Each key becomes a platform name, and errors inside an entry are prefixed with "field
    // packages.<name>: ".
    for (const auto& [platform, entry] : it->items()) {
      if (!entry.is_object()) return fail("field packages." + platform + ": expected an object");
      ManifestPackage p;
      for (auto st : {readString(entry, "download_url", p.DownloadURL),
                      readString(entry, "zip_sha256", p.ZipSHA256),
                      readInt(entry, "size_bytes", p.SizeBytes)})
        if (!st) return fail("field packages." + platform + ": " + st.error().message);
      m.Packages[platform] = std::move(p);
    }
  }
  return m;
}

// The platform is decided by whether programFileName carries ".exe", so it follows the build and
// not the running system.
std::string packagePlatform() {
  return strings::hasSuffix(platform::programFileName("tavrikd"), ".exe") ? "windows" : "linux";
}

// Fills the version and notes whatever happens, and fills the download fields only when a package
// is chosen.
UpdateInfo updateFor(const Manifest& m, const std::string& current, std::string_view platform) {
  UpdateInfo info;
  info.Current = current;
  info.Latest = m.LatestVersion;
  info.ReleaseNotes = m.ReleaseNotes;
  // A copy of the top-level fields on the stack. pkg may point to it, and it is only used before
  // the function returns.
  ManifestPackage top{m.DownloadURL, m.ZipSHA256, m.SizeBytes};
  const ManifestPackage* pkg = nullptr;
  // Example: the packages object lists only "windows" and the platform is "linux". The lookup
  // fails, the map is not empty and the platform is not windows, so pkg stays null and nothing is
  // offered.
  if (auto it = m.Packages.find(std::string(platform)); it != m.Packages.end())
    pkg = &it->second;
  else if (m.Packages.empty() || platform == "windows")
    pkg = &top;
  if (pkg != nullptr) {
    info.DownloadURL = pkg->DownloadURL;
    // Only the digest is trimmed, so " ww " becomes "ww". The address is copied as it is.
    info.SHA256 = strings::trim(pkg->ZipSHA256);
    info.SizeBytes = pkg->SizeBytes;
  }
  // Requires a chosen package, a non-blank version and a Compare result of exactly 1, meaning
  // strictly newer. "1.0.1" against "1.0.1" is not available.
  info.Available = pkg != nullptr && !strings::trim(m.LatestVersion).empty() &&
                   version::Compare(m.LatestVersion, current) == 1;
  return info;
}

Result<UpdateInfo> Check(const std::string& manifestURL, const std::string& current,
                         std::chrono::seconds timeout, std::string_view platform) {
  net::Request req;
  req.url = manifestURL;
  req.timeout = timeout;
  ManifestSink sink;
  auto head = net::Fetch(req, sink);
  // Checked before the generic failure so an oversized answer gets its own message.
  // kMaxManifestBytes >> 10 gives 1024 KiB.
  if (!head && sink.tooLarge())
    return fail("invalid update manifest: larger than " + std::to_string(kMaxManifestBytes >> 10) +
                " KiB");
  if (!head) return fail(wrap("update server unreachable: ", head.error()));
  // The status is checked after the body was read, and the body of a non-200 answer is discarded.
  if (head->status != 200) return fail("update server returned HTTP " + head->statusText);
  auto m = decodeManifest(sink.body());
  if (!m) return fail(wrap("invalid update manifest: ", m.error()));

  return updateFor(*m, current, platform);
}

std::string packageFileName(std::string_view downloadURL, std::string_view latest) {
  std::string_view path = downloadURL.substr(0, downloadURL.find('?'));
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  size_t sep = path.find_last_of("/\\");
  std::string name(sep == std::string_view::npos ? path : path.substr(sep + 1));
  // Both an empty name, as with "?only=query", and "." fall back to the versioned default. "..",
  // however, passes through and becomes "...zip".
  if (name.empty() || name == ".") name = "tavrik-server-" + std::string(latest) + ".zip";
  if (!strings::hasSuffix(strings::toLower(name), ".zip")) name += ".zip";
  return name;
}

// Every check that needs no network runs first (address, digest, https scheme, folder), so an
// unverifiable package is never requested.
Result<fs::path> Download(const UpdateInfo* info, const fs::path& dir) {
  if (info == nullptr || strings::trim(info->DownloadURL).empty())
    return fail("no download URL provided");
  // A package nobody can verify is never fetched, let alone unpacked or run.
  const std::string expected = strings::trim(info->SHA256);
  if (expected.empty()) return fail("no checksum provided for the update package");
  if (auto st = net::checkHTTPS(info->DownloadURL); !st) return fail(st.error());
  if (auto st = files::makeDirs(dir); !st) return fail(st.error());

  // Two downloads of the same address share this final name. Only their part files differ.
  const fs::path target = dir / packageFileName(info->DownloadURL, info->Latest);
  // A name of its own, so that two downloads of the same package never write into one file.
  auto suffix = random::hex(6);
  if (!suffix) return fail(suffix.error());
  // Example: for target "cache/pkg.zip", the part file is "cache/pkg.zip.<random hex>.part".
  fs::path partial = target;
  partial += "." + *suffix + ".part";
  std::error_code ec;
  // The clean-up ignores its own failure by writing into ec.
  auto discard = [&] { fs::remove(partial, ec); };

  HashingFileSink sink(partial);
  net::Request req;
  req.url = info->DownloadURL;
  req.timeout = kDownloadTimeout;
  auto head = net::Fetch(req, sink);
  // A failed fetch removes a part file only if Begin got far enough to possibly create one.
  if (!head) {
    if (sink.opened()) discard();
    return fail(head.error());
  }
  // The file is closed here, before any rename or removal touches it.
  auto got = sink.Finish();
  if (!got) {
    discard();
    return fail(got.error());
  }
  // The comparison ignores case, so a digest published in upper case matches the lower-case hex
  // from Finish.
  if (!strings::equalFold(*got, expected)) {
    discard();
    return fail("checksum mismatch (expected " + expected + ", got " + *got + ")");
  }
  // The rename happens only after the digest matched. Its failure is read from ec, not thrown.
  fs::rename(partial, target, ec);
  if (ec) {
    // The reason is taken before the clean-up, which reuses the error code.
    const std::string why = files::errorText(ec);
    discard();
    return fail("rename " + platform::pathToUtf8(partial) + " to " + platform::pathToUtf8(target) +
                ": " + why);
  }
  return target;
}

}  // namespace tavrik::updater
