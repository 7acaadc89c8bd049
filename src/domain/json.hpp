#pragma once
// The JSON forms of the records: key order, keys left out when empty, "<", ">" and "&" written as
// \u003c \u003e \u0026, RFC 3339 times with the offset they were taken in and trimmed fractions.
// Decoders never throw: a malformed document is an Error.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::domain {

using ordered_json = nlohmann::ordered_json;

// "2026-12-15T01:59:50.12+01:00": fractions without trailing zeros, "Z" for a zero offset.
std::string formatTime(const Time& t);
// Reads that form back (also accepts "z" and "T"/"t"); the error names the text.
Result<Time> parseTime(std::string_view text);

ordered_json toJson(const Site& s);
ordered_json toJson(const Database& d);
ordered_json toJson(const Service& s);
ordered_json toJson(const PHPVersionInfo& p);
ordered_json toJson(const DataSchema& d);
ordered_json toJson(const AIDiagnosisResult& r);

Result<Site> siteFromJson(const ordered_json& j);
Result<Service> serviceFromJson(const ordered_json& j);
Result<PHPVersionInfo> phpVersionFromJson(const ordered_json& j);
Result<DataSchema> dataSchemaFromJson(const ordered_json& j);

// The answer of the site list, {"sites":[...]} and one line feed, and the store file: the same
// bytes as encodeCompact(...) and encodeIndented(toJson(d)), written straight from the records.
std::string encodeSitesAnswer(const std::vector<Site>& sites);
std::string encodeStoreFile(const DataSchema& d);

// Compact text followed by one line feed: the form of every HTTP answer. Map-shaped answers use
// nlohmann::json, whose keys come out in ascending byte order.
std::string encodeCompact(const ordered_json& j);
std::string encodeCompact(const nlohmann::json& j);
// Two-space indentation and no final line feed: the form of files.
std::string encodeIndented(const ordered_json& j);
// The same with `indent` spaces per level and keys in ascending byte order (composer.json: 4).
std::string encodeIndented(const nlohmann::json& j, int indent);
// Parses text; the error carries the parser's message.
Result<ordered_json> parseJson(std::string_view text);
// Parses text that must hold an object; `type` names it in the error
// ("json: cannot unmarshal array into <type>").
Result<ordered_json> decodeObject(std::string_view text, std::string_view type);
// A string field of an object: absent or null reads as empty; another type is the error
// "json: cannot unmarshal number into field <type>.<key> of type string".
Result<std::string> stringField(const ordered_json& object, const std::string& key,
                                std::string_view type);

}  // namespace tavrik::domain
