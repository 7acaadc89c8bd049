#include "domain/json.hpp"

#include <gtest/gtest.h>

using namespace tavrik::domain;
using namespace std::chrono;

namespace {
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
  for (const auto& c : cases) EXPECT_EQ(formatTime(at(c.text)), c.text);
  // The same instant in another zone keeps its own wall clock.
  EXPECT_EQ(at("2026-12-15T03:59:50+02:00").utc, at("2026-12-15T01:59:50Z").utc);
  // Trailing zeros of a fraction are dropped.
  EXPECT_EQ(formatTime(at("2026-12-15T01:59:50.100000Z")), "2026-12-15T01:59:50.1Z");
}

TEST(Time, RefusesWhatIsNotRFC3339) {
  for (const char* bad :
       {"", "2026-12-15", "2026-12-15 01:59:50Z", "2026-13-01T00:00:00Z", "2026-12-15T01:59:50",
        "2026-12-15T01:59:50+0200", "2026-12-15T01:59:50.Z"}) {
    auto t = parseTime(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().message, std::string("parsing time \"") + bad + "\": not RFC 3339");
  }
}

TEST(Time, NowLocalCarriesTheMachineOffset) {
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
  s.DatabaseID = "db1";
  EXPECT_NE(
      encodeCompact(toJson(s)).find(R"("framework":"custom","database_id":"db1","created_at")"),
      std::string::npos);
}

TEST(ServiceJson, LastErrorLeftOutWhenEmpty) {
  Service s{"mysql", "MySQL", "database", "stopped", 3306, 0, 0, 0, 0, ""};
  EXPECT_EQ(encodeCompact(toJson(s)),
            R"({"id":"mysql","name":"MySQL","type":"database","status":"stopped","port":3306,)"
            R"("pid":0,"uptime":0,"memory_mb":0.0,"cpu_usage":0.0})"
            "\n");
  s.LastError = "exec mysqld: not found";
  EXPECT_NE(encodeCompact(toJson(s)).find(R"("last_error":"exec mysqld: not found")"),
            std::string::npos);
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
  auto parsed = parseJson(expected);
  ASSERT_TRUE(parsed);
  auto back = dataSchemaFromJson(*parsed);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(encodeIndented(toJson(*back)), expected);
}

TEST(DataSchemaJson, MissingOrNullListsAreEmptyAndUnknownKeysIgnored) {
  auto back =
      dataSchemaFromJson(*parseJson(R"({"sites":null,"extra":{"x":1},"settings":{"k":"v"}})"));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(back->Sites.empty());
  EXPECT_TRUE(back->Databases.empty());
  EXPECT_EQ(back->Settings.at("k"), "v");
}

TEST(DataSchemaJson, WrongTypesAreErrors) {
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"({"sites":{}})")));
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"({"sites":[{"ssl_enabled":"yes"}]})")));
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"({"sites":[{"created_at":"yesterday"}]})")));
  EXPECT_FALSE(dataSchemaFromJson(*parseJson(R"([1,2])")));
  EXPECT_FALSE(parseJson("{\"sites\": ["));
}
