#pragma once
// The update manifest, the update check and the verified download of an update package, shared
// by tavrikd (its system routes) and the launcher. Every call uses its own HTTPS client and file,
// so any thread may call these functions; callers start one download per folder at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// Fetches the manifest (redirects followed, certificates verified) within `timeout` and compares
// its version with `current`. An answer larger than 1 MiB is not read further. Errors: "update
// server unreachable: <why>", "update server returned HTTP <status line>", "invalid update
// manifest: <why>" ("invalid update manifest: larger than 1024 KiB").
Result<UpdateInfo> Check(const std::string& manifestURL, const std::string& current,
                         std::chrono::seconds timeout);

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
