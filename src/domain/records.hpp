#pragma once
// The records that cross packages. Plain values with no behaviour; their JSON forms live in
// domain/json.hpp.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrik::domain {

// A point in time together with the zone offset it was taken in, so that it is written back
// with the same offset ("+02:00"; "Z" when the offset is zero). Whole seconds and the fraction
// are held apart, so every year from 1 to 9999 fits (a count of nanoseconds alone would wrap
// outside 1677 to 2262, and a record's zero time is year 1).
struct Time {
  std::chrono::sys_seconds utc{};
  std::chrono::nanoseconds fraction{0};  // within the second: 0 to 999'999'999
  std::chrono::seconds offset{0};

  static Time nowLocal();  // the current time with the machine's local offset
  static Time nowUTC();
  bool operator==(const Time&) const = default;
};

using SiteFramework = std::string;  // "wordpress", "laravel", ..., "custom"
using ServiceStatus = std::string;  // "running" or "stopped"

struct Site {
  std::string ID;
  std::string Name;
  std::string Domain;
  std::string Path;
  std::string PublicDir;
  std::string PHPVersion;
  bool SSLEnabled = false;
  SiteFramework Framework;
  std::string DatabaseID;  // left out of JSON when empty
  Time CreatedAt;
  Time UpdatedAt;
  bool operator==(const Site&) const = default;
};

struct Database {
  std::string ID;
  std::string SiteID;  // left out of JSON when empty
  std::string Name;
  std::string Username;
  std::string Password;
  std::string Host;
  int64_t Port = 0;
  Time CreatedAt;
  bool operator==(const Database&) const = default;
};

struct Service {
  std::string ID;
  std::string Name;
  std::string Type;
  ServiceStatus Status;
  int64_t Port = 0;
  int64_t PID = 0;
  int64_t Uptime = 0;
  double MemoryMB = 0;
  double CPUUsage = 0;
  std::string LastError;  // left out of JSON when empty
  // The version of the program that really serves it ("8.2.28" for a PHP pool whatever its
  // label); left out of JSON when empty.
  std::string RuntimeVersion;
  bool operator==(const Service&) const = default;
};

struct PHPVersionInfo {
  std::string Version;
  std::string Path;
  int64_t Port = 0;
  bool IsActive = false;
  int64_t PID = 0;
  bool operator==(const PHPVersionInfo&) const = default;
};

// The error assistant's diagnosis of a log text.
struct AIDiagnosisResult {
  std::string ErrorType;
  std::string LikelyCause;
  std::string SuggestedFix;
  std::string CommandToRun;                // left out of JSON when empty
  std::vector<std::string> AffectedFiles;  // left out of JSON when empty
  double ConfidenceRate = 0;               // between 0 and 1
  bool operator==(const AIDiagnosisResult&) const = default;
};

struct DataSchema {
  std::vector<Site> Sites;
  std::vector<Database> Databases;
  std::vector<PHPVersionInfo> PHPVersions;
  std::map<std::string, std::string> Settings;
  Time UpdatedAt;
};

}  // namespace tavrik::domain
