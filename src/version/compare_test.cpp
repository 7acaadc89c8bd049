/*
 * Checks the version ordering against a table of text pairs, the split into three numbers, and how
 * the manifest address is read from the environment.
 */
#include "version/compare.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/environment.hpp"

using namespace tavrik::version;
namespace platform = tavrik::platform;

TEST(Compare, VersionTable) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Cases worth tracing: "V2.0.0" loses to "1.0.0" because an upper-case V makes the first piece
  // 0; "1. 3" equals "1.3" because pieces are trimmed; "+2" beats "1.9" as 2 > 1; "1.-1.0" equals
  // "1.0.0" because a negative piece counts as 0; "" equals "0.0.0".
  const Case cases[] = {
      {"v1.2.3", "1.2.3", 0},    {"1.2", "1.2.0", 0},     {"1.2.3-beta", "1.2.3", 0},
      {"1.10.0", "1.9.9", 1},    {"1.9.9", "1.10.0", -1}, {"1.2.3.9", "1.2.3", 0},
      {"1.2.x", "1.2.0", 0},     {"1.0.2", "1.0.1", 1},   {"v2.0.0", "1.9.9", 1},
      {"1.0.1-rc1", "1.0.1", 0}, {" 1.0.2 ", "1.0.1", 1}, {"", "0.0.0", 0},
      {"+2", "1.9", 1},          {"1. 3", "1.3", 0},      {"V2.0.0", "1.0.0", -1},
      {"2.0.0", "10.0.0", -1},   {"1.-1.0", "1.0.0", 0},  {"1.2.3-4.5.6", "1.2.3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(Compare, NumericParts) {
  EXPECT_EQ(numericParts("v10.20.30-rc.1"), (std::array<long long, 3>{10, 20, 30}));
  EXPECT_EQ(numericParts("7"), (std::array<long long, 3>{7, 0, 0}));
  EXPECT_EQ(numericParts("a.b.c"), (std::array<long long, 3>{0, 0, 0}));
  // An upper-case V is not a prefix: the first piece is not a number.
  EXPECT_EQ(numericParts("V3.1.4"), (std::array<long long, 3>{0, 1, 4}));
}

// This test sets and unsets TAVRIK_UPDATE_URL in the process environment, and it ends with the
// variable unset so that later reads fall back to the default.
TEST(UpdateManifestURL, TrimsTheSettingAndFallsBackWhenBlank) {
  platform::setEnvironment("TAVRIK_UPDATE_URL", "  https://example.test/m.json \t");
  EXPECT_EQ(UpdateManifestURL(), "https://example.test/m.json");
  // A value made only of blanks trims to empty, so the default is used, the same as when the
  // variable is unset.
  platform::setEnvironment("TAVRIK_UPDATE_URL", " \t ");
  EXPECT_EQ(UpdateManifestURL(), kDefaultUpdateManifestURL);
  platform::unsetEnvironment("TAVRIK_UPDATE_URL");
  EXPECT_EQ(UpdateManifestURL(), kDefaultUpdateManifestURL);
  // Only the path at the end of the default address is pinned here, so the host can change without
  // this test failing.
  EXPECT_TRUE(std::string(kDefaultUpdateManifestURL).ends_with("/dl/tavrik-server/version.json"));
}
