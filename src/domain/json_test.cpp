/*
 * Pins the JSON forms byte for byte: RFC 3339 times round-tripping across years 1 to 9999 and any
 * offset, the compact answer with escapes and empty keys left out, decoders reading back what
 * encoders write and refusing wrong types, and the direct writers of json_writer.cpp matching the
 * tree encoders on awkward texts. The helper at parses a time and records a failure without
 * stopping the test.
 */
#include "domain/json.hpp"

#include <gtest/gtest.h>

using namespace tavrik::domain;
using namespace std::chrono;

namespace {
// EXPECT_TRUE lets the test go on; value_or then yields a default Time, so a bad text shows up as
// a later mismatch rather than a crash.
Time at(const char* text) {
  auto t = parseTime(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Time{});
}
}  // namespace

TEST(Time, FormatsWithTrimmedFractionsAndTheOffsetItWasTakenIn) {
  struct Case {
    const char* text;
  } cases[] = {
      {"2026-12-15T01:59:50Z"},
      {"2026-12-15T01:59:50.5Z"},
      {"2026-12-15T01:59:50.123456789+02:00"},
      {"2026-12-15T01:59:50.12-05:30"},
      {"1999-02-28T23:00:00+14:00"},
  };
  // Each text must come back unchanged, which checks trimmed fractions, "Z" for zero and the
  // original offset together.
  for (const auto& c : cases) EXPECT_EQ(formatTime(at(c.text)), c.text);
  // The same instant in another zone keeps its own wall clock.
  EXPECT_EQ(at("2026-12-15T03:59:50+02:00").utc, at("2026-12-15T01:59:50Z").utc);
  // Trailing zeros of a fraction are dropped.
  EXPECT_EQ(formatTime(at("2026-12-15T01:59:50.100000Z")), "2026-12-15T01:59:50.1Z");
}

// A record's zero time is year 1, and users date things far ahead: nothing in years 1 to 9999
// may wrap around on the way through.
TEST(Time, KeepsEveryYearFromOneTo9999) {
  const char* cases[] = {
      "0001-01-01T00:00:00Z",
      "1600-03-01T12:00:00.000000001-05:00",
      "2300-06-01T08:30:00.5+02:00",
      "9999-12-31T23:59:59.999999999Z",
  };
  for (const char* text : cases) EXPECT_EQ(formatTime(at(text)), text);
  // These comparisons straddle 1677-09-21 and 2262-04-11, the ends of a signed 64-bit nanosecond
  // count from 1970, so a time held that way would order them wrongly.
  EXPECT_LT(at("0001-01-01T00:00:00Z").utc, at("1677-09-21T00:12:43Z").utc);
  EXPECT_LT(at("2262-04-11T23:47:16Z").utc, at("2300-01-01T00:00:00Z").utc);
  // The same instant written in two zones must compare equal in utc even beyond that range.
  EXPECT_EQ(at("2300-01-01T02:00:00+02:00").utc, at("2300-01-01T00:00:00Z").utc);
}

TEST(Time, RefusesWhatIsNotRFC3339) {
  for (const char* bad :
       {"", "2026-12-15", "2026-12-15 01:59:50Z", "2026-13-01T00:00:00Z", "2026-12-15T01:59:50",
        "2026-12-15T01:59:50+0200", "2026-12-15T01:59:50.Z"}) {
    auto t = parseTime(bad);
    ASSERT_FALSE(t) << bad;
    // The message quotes the refused text, so an empty input gives parsing time "": not RFC 3339.
    EXPECT_EQ(t.error().message, std::string("parsing time \"") + bad + "\": not RFC 3339");
  }
}

TEST(Time, NowLocalCarriesTheMachineOffset) {
  // The round trip through text must give back an equal Time, so formatTime keeps every digit of
  // the fraction and the machine's offset that nowLocal records.
  Time t = Time::nowLocal();
  auto back = parseTime(formatTime(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
}

TEST(SiteJson, CompactAnswerInFieldOrderWithEscapes) {
  Site s;
  s.ID = "0a1b2c3d-0000-1111-2222-333344445555";
  s.Name = "shop";
  s.Domain = "shop.test";
  // The path's < > & check the HTML-safe escapes in the compact answer, and the empty PublicDir
  // checks that public_dir is still written.
  s.Path = "/root/TavrikServer/sites/<shop>&co";
  s.PHPVersion = "8.3";
  s.SSLEnabled = true;
  s.Framework = "custom";
  s.CreatedAt = at("2026-12-15T01:59:50.25+01:00");
  s.UpdatedAt = at("2026-12-15T01:59:50Z");
  EXPECT_EQ(encodeCompact(toJson(s)),
            R"({"id":"0a1b2c3d-0000-1111-2222-333344445555","name":"shop","domain":"shop.test",)"
            R"("path":"/root/TavrikServer/sites/\u003cshop\u003e\u0026co","public_dir":"",)"
            R"("php_version":"8.3","ssl_enabled":true,"framework":"custom",)"
            R"("created_at":"2026-12-15T01:59:50.25+01:00","updated_at":"2026-12-15T01:59:50Z"})"
            "\n");
  // Once set, database_id must sit between framework and created_at.
  s.DatabaseID = "db1";
  EXPECT_NE(
      encodeCompact(toJson(s)).find(R"("framework":"custom","database_id":"db1","created_at")"),
      std::string::npos);
}

TEST(ServiceJson, LastErrorLeftOutWhenEmpty) {
  // Aggregate order follows the fields: id, name, type, status, port, pid, uptime, memory, cpu,
  // last error.
  Service s{"mysql", "MySQL", "database", "stopped", 3306, 0, 0, 0, 0, ""};
  EXPECT_EQ(encodeCompact(toJson(s)),
            R"({"id":"mysql","name":"MySQL","type":"database","status":"stopped","port":3306,)"
            R"("pid":0,"uptime":0,"memory_mb":0.0,"cpu_usage":0.0})"
            "\n");
  s.LastError = "exec mysqld: not found";
  EXPECT_NE(encodeCompact(toJson(s)).find(R"("last_error":"exec mysqld: not found")"),
            std::string::npos);
  s.RuntimeVersion = "8.2.28";
  EXPECT_TRUE(encodeCompact(toJson(s)).ends_with(
      R"("last_error":"exec mysqld: not found","runtime_version":"8.2.28"})"
      "\n"));
}

TEST(ServiceJson, ReadsBackWhatItWritesAndRefusesWrongTypes) {
  Service s{"php_8.3", "PHP 8.3", "php", "running",   9083,    4242,
            17,        12.5,      0.25,  "gone once", "8.2.28"};
  auto back = serviceFromJson(toJson(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  // Whole numbers are valid memory figures; a text is not.
  auto whole = serviceFromJson(ordered_json::parse(R"({"id":"nginx","memory_mb":3})"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->MemoryMB, 3.0);
  auto bad = serviceFromJson(ordered_json::parse(R"({"id":"nginx","memory_mb":"3"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "json: cannot unmarshal into field Service.memory_mb of type float64");
  EXPECT_FALSE(serviceFromJson(ordered_json::array()));
}

TEST(DataSchemaJson, StoreFileFormRoundTrips) {
  DataSchema d;
  Site s;
  s.ID = "id-1";
  s.Name = "blog";
  s.Domain = "blog.test";
  s.Path = "/srv/sites/blog";
  s.PublicDir = "public";
  s.PHPVersion = "8.3";
  s.SSLEnabled = true;
  s.Framework = "laravel";
  s.CreatedAt = at("2026-01-02T03:04:05.006+01:00");
  s.UpdatedAt = s.CreatedAt;
  d.Sites.push_back(s);
  d.Databases.push_back(
      {"d1", "", "blog", "root", "p&w", "127.0.0.1", 3306, at("2026-01-02T03:04:05Z")});
  // Given zeta before alpha, the file must list alpha first; an empty php_versions list must write
  // [].
  d.Settings = {{"zeta", "1"}, {"alpha", "2"}};
  d.UpdatedAt = at("2026-01-02T03:04:06Z");
  const std::string expected = R"({
  "sites": [
    {
      "id": "id-1",
      "name": "blog",
      "domain": "blog.test",
      "path": "/srv/sites/blog",
      "public_dir": "public",
      "php_version": "8.3",
      "ssl_enabled": true,
      "framework": "laravel",
      "created_at": "2026-01-02T03:04:05.006+01:00",
      "updated_at": "2026-01-02T03:04:05.006+01:00"
    }
  ],
  "databases": [
    {
      "id": "d1",
      "name": "blog",
      "username": "root",
      "password": "p\u0026w",
      "host": "127.0.0.1",
      "port": 3306,
      "created_at": "2026-01-02T03:04:05Z"
    }
  ],
  "php_versions": [],
  "settings": {
    "alpha": "2",
    "zeta": "1"
  },
  "updated_at": "2026-01-02T03:04:06Z"
})";
  EXPECT_EQ(encodeIndented(toJson(d)), expected);
  // The tree encoder and the direct writer must give identical bytes, and re-encoding the decoded
  // document must reproduce them.
  EXPECT_EQ(encodeStoreFile(d), expected);
  auto parsed = parseJson(expected);
  ASSERT_TRUE(parsed);
  auto back = dataSchemaFromJson(*parsed);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(encodeIndented(toJson(*back)), expected);
}

// The store file and the site list are written straight from the records; every text a user can
// put into a record must come out exactly as the document-tree encoder writes it.
TEST(DataSchemaJson, DirectEncodersWriteTheTreeEncodersBytes) {
  // The texts mix control bytes, an embedded NUL, valid multi-byte text and malformed byte
  // sequences, so appendString's plain path and its replacement path are both compared with the
  // tree encoder.
  const std::string texts[] = {
      "",
      "plain",
      "<script>alert(1)</script>&amp;",
      "quote\" back\\slash /",
      std::string("\x01\x1f\x7f\b\f\n\r\t", 8),
      std::string("nul\0inside", 10),
      "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9d\x84\x9e",  // é, a check mark, a clef
      "bad \xff byte",
      "cut \xc3",
      "surrogate \xed\xa0\x80",
      "overlong \xc0\xaf",
      "past the end \xf4\x90\x80\x80",
      "\xe2\x80\xa8 line separator",
  };
  DataSchema d;
  // n varies the optional keys and numbers: DatabaseID is empty when n % 3 == 0, SiteID when n is
  // even, ports go negative, and pid grows by 4 bits per text up to 1 << 48 for n = 12.
  int n = 0;
  for (const auto& t : texts) {
    Site s;
    s.ID = t;
    s.Name = t + "-name";
    s.Domain = "d" + std::to_string(n) + ".test";
    s.Path = "/sites/" + t;
    s.PublicDir = t;
    s.PHPVersion = "8." + std::to_string(n % 5);
    s.SSLEnabled = n % 2 == 0;
    s.Framework = t;
    s.DatabaseID = n % 3 == 0 ? "" : t;
    s.CreatedAt = at("0001-01-01T00:00:00Z");
    s.UpdatedAt = at("2026-12-15T01:59:50.123456789-05:30");
    d.Sites.push_back(s);
    d.Databases.push_back({t, n % 2 ? t : "", t, t, t, t, -3306 * n, at("2300-01-01T00:00:00Z")});
    d.PHPVersions.push_back({t, t, 9000 + n, n % 2 == 1, int64_t{1} << (n * 4)});
    d.Settings[t] = t;
    ++n;
  }
  // nowLocal adds the machine's offset and an arbitrary fraction to the compared times.
  d.UpdatedAt = Time::nowLocal();
  EXPECT_EQ(encodeStoreFile(d), encodeIndented(toJson(d)));
  ordered_json answer;
  // The expected answer reuses the tree's sites array, so only the wrapping object and compact
  // layout differ between the two paths.
  answer["sites"] = toJson(d).at("sites");
  EXPECT_EQ(encodeSitesAnswer(d.Sites), encodeCompact(answer));

  // An empty schema must still match, with [] and {} for its empty lists and settings.
  EXPECT_EQ(encodeStoreFile(DataSchema{}), encodeIndented(toJson(DataSchema{})));
  EXPECT_EQ(encodeSitesAnswer({}), "{\"sites\":[]}\n");
}

TEST(DataSchemaJson, MissingOrNullListsAreEmptyAndUnknownKeysIgnored) {
  // A null list reads as empty, an unknown key is skipped, and settings still load.
  auto back =
      dataSchemaFromJson(*parseJson(R"({"sites":null,"extra":{"x":1},"settings":{"k":"v"}})"));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(back->Sites.empty());
  EXPECT_TRUE(back->Databases.empty());
  EXPECT_EQ(back->Settings.at("k"), "v");
}

TEST(DataSchemaJson, WrongTypesAreErrors) {
  // Each case is refused: an object for a list, a string for a bool, an unreadable time, a
  // top-level array, and text that does not parse at all.
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"({"sites":{}})")));
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"({"sites":[{"ssl_enabled":"yes"}]})")));
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"({"sites":[{"created_at":"yesterday"}]})")));
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"([1,2])")));
  EXPECT_FALSE(parseJson("{\"sites\": ["));
}
