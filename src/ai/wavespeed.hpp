#pragma once
// The assistant client behind Laravel scaffolding and code review. Both operations are rule
// based and run on this machine only: they read neither the API key nor the service address the
// client keeps, and call no network service. The key is never printed or written anywhere.
// Immutable after construction; any thread may call it.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "domain/json.hpp"
#include "domain/records.hpp"

namespace tavrik::ai {

inline constexpr char kWavespeedKeySetting[] = "WAVESPEED_API_KEY";
inline constexpr char kWavespeedURLSetting[] = "TAVRIK_WAVESPEED_URL";
inline constexpr char kWavespeedDefaultURL[] = "https://api.wavespeed.ai";

// One file of a generated module.
struct GeneratedFile {
  std::string Path;  // relative to the site directory, components joined with a backslash
  std::string Description;
  std::string Content;
  bool operator==(const GeneratedFile&) const = default;
};

struct GeneratedProject {
  std::string ProjectName;
  std::string Framework;  // "laravel"
  std::string Summary;
  std::vector<GeneratedFile> Files;
};

struct CodeReviewIssue {
  std::string Severity;  // "Critical", "Warning" or "Info"
  std::string Title;
  std::string File;
  int Line = 0;  // left out of JSON when 0
  std::string Description;
  std::string Fix;
  bool operator==(const CodeReviewIssue&) const = default;
};

class WavespeedClient {
 public:
  WavespeedClient() = default;
  WavespeedClient(std::string apiKey, std::string apiHost)
      : apiKey_(std::move(apiKey)), apiHost_(std::move(apiHost)) {}

  // A model, a migration and a JSON controller for the business entity that the description's
  // keywords pick (Customer, Booking, Product, Student, Patient, else Item). The migration's
  // name carries `at` in local time as "YYYY_MM_DD_HHMMSS". Fails only when a built-in template
  // cannot be rendered.
  Result<GeneratedProject> GenerateLaravelApp(const std::string& projectName,
                                              const std::string& description) const;
  Result<GeneratedProject> GenerateLaravelApp(const std::string& projectName,
                                              const std::string& description,
                                              const domain::Time& at) const;

  // Checks .env and composer.json of `projectDir` for debug mode in production, an empty
  // application key and the debug bar among the live dependencies. Never empty: without a
  // finding the answer is one "Info" issue naming the directory. Files that cannot be read add
  // nothing.
  std::vector<CodeReviewIssue> ReviewProjectCode(const std::string& projectDir) const;

  const std::string& apiHost() const { return apiHost_; }

 private:
  std::string apiKey_;
  std::string apiHost_;
};

// Reads the key from WAVESPEED_API_KEY (empty when unset) and the service address from
// TAVRIK_WAVESPEED_URL (the public address when unset).
WavespeedClient NewWavespeedClient();

// "YYYY_MM_DD_HHMMSS" of the time in its own offset.
std::string migrationTimeStamp(const domain::Time& t);

domain::ordered_json toJson(const GeneratedFile& f);
domain::ordered_json toJson(const CodeReviewIssue& i);

}  // namespace tavrik::ai
