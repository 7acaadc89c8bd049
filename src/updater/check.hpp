#pragma once
// The update manifest, the update check and the verified download of an update package, shared
// by tavrikd (its system routes) and the launcher. Every call uses its own HTTPS client and file,
// so any thread may call these functions; callers start one download per folder at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::updater {

struct ManifestFile {
  std::string Path;
  std::string SHA256;
  int64_t SizeBytes = 0;
};

// One platform's update package in the manifest's "packages" object.
struct ManifestPackage {
  std::string DownloadURL;  // "download_url"
  std::string ZipSHA256;    // "zip_sha256"
  int64_t SizeBytes = 0;    // "size_bytes"
};

// The JSON document the maker publishes. Unknown keys are ignored.
struct Manifest {
  std::string Product;
  std::string Channel;
  std::string LatestVersion;
  std::string MinVersion;
  std::optional<std::string> PublishedAt;  // RFC 3339 text; absent or null is allowed
  std::string ReleaseNotes;
  std::string DownloadURL;
  std::string ZipSHA256;
  int64_t SizeBytes = 0;
  std::vector<ManifestFile> Files;
  // The package of each platform ("windows", "linux"), keyed by platform name. The top-level
  // download fields are the Windows package.
  std::map<std::string, ManifestPackage> Packages;
};

// The result of a check.
struct UpdateInfo {
  bool Available = false;  // a newer version is published
  std::string Current;     // the installed version passed in
  std::string Latest;
  std::string ReleaseNotes;
  std::string DownloadURL;
  std::string SHA256;  // the manifest's digest without surrounding blanks
  int64_t SizeBytes = 0;
};

// Decodes one manifest. Fails on text that is not one JSON object, on a field of the wrong type
// and on a "published_at" that is not an RFC 3339 time; the error is the decoder's message.
Result<Manifest> decodeManifest(std::string_view text);

// The platform name whose package this build installs: "windows" for programs with the ".exe"
// suffix, else "linux".
std::string packagePlatform();

// What a manifest offers an installation of `current` on `platform`: the platform's entry of
// "packages" when there is one; otherwise, for Windows, the top-level download fields; a manifest
// without "packages" (one platform per manifest) offers its top-level fields to every platform.
// A manifest that lists packages but none for `platform` offers no update.
UpdateInfo updateFor(const Manifest& m, const std::string& current, std::string_view platform);

// Fetches the manifest (redirects followed, certificates verified) within `timeout` and compares
// its version with `current`. An answer larger than 1 MiB is not read further. Errors: "update
// server unreachable: <why>", "update server returned HTTP <status line>", "invalid update
// manifest: <why>" ("invalid update manifest: larger than 1024 KiB").
// The package offered is the one of `platform` (see updateFor).
Result<UpdateInfo> Check(const std::string& manifestURL, const std::string& current,
                         std::chrono::seconds timeout,
                         std::string_view platform = packagePlatform());

// The file name a package is saved under: the last element of the address before any "?",
// "tavrik-server-<latest>.zip" when that is empty or ".", with ".zip" appended unless it already
// ends so (in any letter case).
std::string packageFileName(std::string_view downloadURL, std::string_view latest);

// Downloads the package into `dir` and verifies it against the manifest's SHA-256 while it
// streams (one pass, never held in memory). The body goes to "<package>.<random>.part" first (so
// that two downloads never share a file) and takes the package's name only once the digest
// matched; on any failure nothing is left behind.
// Only https addresses are fetched. Returns the package path. Errors: "no download URL
// provided", "no checksum provided for the update package" (nothing is downloaded), "download
// returned HTTP <status line>", "checksum mismatch (expected <x>, got <y>)", and unwrapped
// transport and file errors.
Result<std::filesystem::path> Download(const UpdateInfo* info, const std::filesystem::path& dir);

}  // namespace tavrik::updater
