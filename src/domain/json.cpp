/*
 * Converts the records to and from nlohmann ordered JSON trees and wraps the library's dump and
 * parse. Encoders add keys in a fixed order, which ordered_json keeps, and leave some string
 * fields out when empty. Decoders first require an object, then fill a default-built record field
 * by field through Reader, which keeps only the first error and is checked once at the end.
 * dataSchemaFromJson runs readList with the per-record decoders, then reads the settings map and
 * its own time. Every text output passes through text::jsonHTMLSafe.
 */
#include "domain/json.hpp"

#include "core/strings.hpp"
#include "text/escape.hpp"

namespace tavrik::domain {

namespace {

// Field readers in the manner of a lenient decoder: a missing or null key leaves the zero value,
// a value of the wrong type is an error.
class Reader {
 public:
  // Holds the object and the name by reference, so both must outlive the Reader; the decoders here
  // pass a local tree and string literals.
  Reader(const ordered_json& j, std::string_view what) : j_(j), what_(what) {}

  bool ok() const { return err_.empty(); }
  // Only meaningful once ok() is false; the message is the first one recorded.
  Error error() const { return makeError(err_); }

  // Each reader leaves `out` untouched when the key is absent or null, so the record keeps its
  // default value.
  void str(const char* key, std::string& out) {
    const ordered_json* v = find(key);
    if (!v) return;
    if (!v->is_string()) return mismatch(key, "string");
    out = v->get<std::string>();
  }
  void boolean(const char* key, bool& out) {
    const ordered_json* v = find(key);
    if (!v) return;
    if (!v->is_boolean()) return mismatch(key, "bool");
    out = v->get<bool>();
  }
  void integer(const char* key, int64_t& out) {
    const ordered_json* v = find(key);
    if (!v) return;
    // Only JSON integers pass, so a value such as 3.0 is a mismatch for an int64 field.
    if (!v->is_number_integer()) return mismatch(key, "int64");
    out = v->get<int64_t>();
  }
  void number(const char* key, double& out) {
    const ordered_json* v = find(key);
    if (!v) return;
    // is_number also accepts integers, so {"memory_mb":3} reads as 3.0, while a string is refused.
    if (!v->is_number()) return mismatch(key, "float64");
    out = v->get<double>();
  }
  void time(const char* key, Time& out) {
    const ordered_json* v = find(key);
    if (!v) return;
    // A non-string is reported as a type mismatch; a string that parseTime rejects keeps
    // parseTime's own message instead.
    if (!v->is_string()) return mismatch(key, "time");
    auto t = parseTime(v->get<std::string>());
    if (!t) {
      // The first error wins, so later fields cannot overwrite the message that explains the
      // earliest failure.
      if (err_.empty()) err_ = t.error().message;
      return;
    }
    out = *t;
  }

 private:
  const ordered_json* find(const char* key) {
    auto it = j_.find(key);
    // A null value counts as absent, matching the lenient rule that null leaves the zero value.
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Reading continues after a mismatch, but only the first message is kept, e.g. "json: cannot
  // unmarshal into field Service.memory_mb of type float64".
  void mismatch(const char* key, const char* type) {
    if (err_.empty())
      err_ = "json: cannot unmarshal into field " + std::string(what_) + "." + key + " of type " +
             type;
  }
  const ordered_json& j_;
  std::string_view what_;
  std::string err_;
};

// Used only through readList in dataSchemaFromJson; a non-object element fails before any field is
// read.
Result<Database> databaseFromJson(const ordered_json& j) {
  if (!j.is_object()) return fail("json: cannot unmarshal into Database");
  Database d;
  Reader r(j, "Database");
  r.str("id", d.ID);
  r.str("site_id", d.SiteID);
  r.str("name", d.Name);
  r.str("username", d.Username);
  r.str("password", d.Password);
  r.str("host", d.Host);
  r.integer("port", d.Port);
  r.time("created_at", d.CreatedAt);
  // One check after all fields: each reader returns early on its own failure, so this is where a
  // failure stops the decode.
  if (!r.ok()) return fail(r.error());
  return d;
}

}  // namespace

Result<PHPVersionInfo> phpVersionFromJson(const ordered_json& j) {
  if (!j.is_object()) return fail("json: cannot unmarshal into PHPVersionInfo");
  PHPVersionInfo p;
  Reader r(j, "PHPVersionInfo");
  r.str("version", p.Version);
  r.str("path", p.Path);
  r.integer("port", p.Port);
  r.boolean("is_active", p.IsActive);
  r.integer("pid", p.PID);
  if (!r.ok()) return fail(r.error());
  return p;
}

// Reads every key toJson(Service) writes, so a Service survives a round trip unchanged.
Result<Service> serviceFromJson(const ordered_json& j) {
  if (!j.is_object()) return fail("json: cannot unmarshal into Service");
  Service s;
  Reader r(j, "Service");
  r.str("id", s.ID);
  r.str("name", s.Name);
  r.str("type", s.Type);
  r.str("status", s.Status);
  r.integer("port", s.Port);
  r.integer("pid", s.PID);
  r.integer("uptime", s.Uptime);
  r.number("memory_mb", s.MemoryMB);
  r.number("cpu_usage", s.CPUUsage);
  r.str("last_error", s.LastError);
  r.str("runtime_version", s.RuntimeVersion);
  if (!r.ok()) return fail(r.error());
  return s;
}

namespace {

template <class T, class F>
Status readList(const ordered_json& j, const char* key, std::vector<T>& out, F decode) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_array())
    return fail(std::string("json: cannot unmarshal into field DataSchema.") + key);
  // The first element that fails to decode aborts the whole list; elements already appended stay
  // in `out`, but the caller drops the partly filled record.
  for (const auto& item : *it) {
    auto v = decode(item);
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return {};
}

}  // namespace

// Key order here is the order of the answer and the file; database_id is written only when set,
// and reading it back as absent gives the same empty value.
ordered_json toJson(const Site& s) {
  ordered_json j;
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["domain"] = s.Domain;
  j["path"] = s.Path;
  j["public_dir"] = s.PublicDir;
  j["php_version"] = s.PHPVersion;
  j["ssl_enabled"] = s.SSLEnabled;
  j["framework"] = s.Framework;
  if (!s.DatabaseID.empty()) j["database_id"] = s.DatabaseID;
  // formatTime writes the offset each time was taken in, so CreatedAt and UpdatedAt may carry
  // different offsets.
  j["created_at"] = formatTime(s.CreatedAt);
  j["updated_at"] = formatTime(s.UpdatedAt);
  return j;
}

ordered_json toJson(const Database& d) {
  ordered_json j;
  j["id"] = d.ID;
  if (!d.SiteID.empty()) j["site_id"] = d.SiteID;
  j["name"] = d.Name;
  j["username"] = d.Username;
  j["password"] = d.Password;
  j["host"] = d.Host;
  j["port"] = d.Port;
  j["created_at"] = formatTime(d.CreatedAt);
  return j;
}

// memory_mb and cpu_usage are doubles, so zero is written as 0.0; last_error and runtime_version
// appear only when non-empty.
ordered_json toJson(const Service& s) {
  ordered_json j;
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["type"] = s.Type;
  j["status"] = s.Status;
  j["port"] = s.Port;
  j["pid"] = s.PID;
  j["uptime"] = s.Uptime;
  j["memory_mb"] = s.MemoryMB;
  j["cpu_usage"] = s.CPUUsage;
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  if (!s.RuntimeVersion.empty()) j["runtime_version"] = s.RuntimeVersion;
  return j;
}

ordered_json toJson(const PHPVersionInfo& p) {
  ordered_json j;
  j["version"] = p.Version;
  j["path"] = p.Path;
  j["port"] = p.Port;
  j["is_active"] = p.IsActive;
  j["pid"] = p.PID;
  return j;
}

// command_to_run and affected_files are left out when empty.
ordered_json toJson(const AIDiagnosisResult& r) {
  ordered_json j;
  j["error_type"] = r.ErrorType;
  j["likely_cause"] = r.LikelyCause;
  j["suggested_fix"] = r.SuggestedFix;
  if (!r.CommandToRun.empty()) j["command_to_run"] = r.CommandToRun;
  if (!r.AffectedFiles.empty()) j["affected_files"] = r.AffectedFiles;
  j["confidence_rate"] = r.ConfidenceRate;
  return j;
}

ordered_json toJson(const DataSchema& d) {
  ordered_json j;
  // Each list starts as an explicit array so an empty list writes [] rather than null; settings
  // likewise starts as {}.
  j["sites"] = ordered_json::array();
  for (const auto& s : d.Sites) j["sites"].push_back(toJson(s));
  j["databases"] = ordered_json::array();
  for (const auto& x : d.Databases) j["databases"].push_back(toJson(x));
  j["php_versions"] = ordered_json::array();
  for (const auto& p : d.PHPVersions) j["php_versions"].push_back(toJson(p));
  j["settings"] = ordered_json::object();
  for (const auto& [k, v] : d.Settings) j["settings"][k] = v;  // std::map: ascending byte order
  j["updated_at"] = formatTime(d.UpdatedAt);
  return j;
}

Result<Site> siteFromJson(const ordered_json& j) {
  if (!j.is_object()) return fail("json: cannot unmarshal into Site");
  Site s;
  Reader r(j, "Site");
  r.str("id", s.ID);
  r.str("name", s.Name);
  r.str("domain", s.Domain);
  r.str("path", s.Path);
  r.str("public_dir", s.PublicDir);
  r.str("php_version", s.PHPVersion);
  r.boolean("ssl_enabled", s.SSLEnabled);
  r.str("framework", s.Framework);
  r.str("database_id", s.DatabaseID);
  r.time("created_at", s.CreatedAt);
  r.time("updated_at", s.UpdatedAt);
  if (!r.ok()) return fail(r.error());
  return s;
}

// Lists are read in the order sites, databases, php_versions, then settings and updated_at; the
// first failure returns, and keys outside these are ignored.
Result<DataSchema> dataSchemaFromJson(const ordered_json& j) {
  if (!j.is_object()) return fail("json: cannot unmarshal into DataSchema");
  DataSchema d;
  if (auto st = readList(j, "sites", d.Sites, siteFromJson); !st) return fail(st.error());
  if (auto st = readList(j, "databases", d.Databases, databaseFromJson); !st)
    return fail(st.error());
  if (auto st = readList(j, "php_versions", d.PHPVersions, phpVersionFromJson); !st)
    return fail(st.error());
  if (auto it = j.find("settings"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) return fail("json: cannot unmarshal into field DataSchema.settings");
    // Every setting value must be a string; one number or object fails the whole document.
    for (const auto& [k, v] : it->items()) {
      if (!v.is_string()) return fail("json: cannot unmarshal into field DataSchema.settings");
      d.Settings[k] = v.get<std::string>();
    }
  }
  // A fresh Reader serves only updated_at, since the lists and settings have their own checks.
  Reader r(j, "DataSchema");
  r.time("updated_at", d.UpdatedAt);
  if (!r.ok()) return fail(r.error());
  return d;
}

std::string encodeCompact(const ordered_json& j) {
  // Indent -1 gives the compact form; ensure_ascii false keeps non-ASCII bytes as UTF-8, and the
  // replace handler substitutes invalid UTF-8 instead of throwing.
  return text::jsonHTMLSafe(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
         "\n";
}

std::string encodeCompact(const nlohmann::json& j) {
  return text::jsonHTMLSafe(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
         "\n";
}

std::string encodeIndented(const ordered_json& j) {
  return text::jsonHTMLSafe(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string encodeIndented(const nlohmann::json& j, int indent) {
  return text::jsonHTMLSafe(j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

// parse throws on malformed text; the catch turns that into a failed Result so callers never see
// an exception.
Result<ordered_json> parseJson(std::string_view text) {
  try {
    return ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// A valid document of another kind fails with its kind's name, e.g. an array body gives "json:
// cannot unmarshal array into <type>".
Result<ordered_json> decodeObject(std::string_view body, std::string_view type) {
  auto j = domain::parseJson(body);
  if (!j) return fail(j.error());
  if (!j->is_object())
    return fail("json: cannot unmarshal " + std::string(j->type_name()) + " into " +
                std::string(type));
  return std::move(*j);
}

Result<std::string> stringField(const ordered_json& object, const std::string& key,
                                std::string_view type) {
  auto it = object.find(key);
  // An absent or null key succeeds with an empty string, so a caller cannot tell it from an
  // explicit "".
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return fail("json: cannot unmarshal " + std::string(it->type_name()) + " into field " +
                std::string(type) + "." + key + " of type string");
  return it->get<std::string>();
}

}  // namespace tavrik::domain
