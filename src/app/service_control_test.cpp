/*
 * Checks ControlService's refusals on an engine with no stack running. Unknown ids, an unknown
 * action, and stopping the watched database or default pool each fail with their exact message.
 * Stopping an unwatched service with nothing recorded succeeds.
 */
#include "app/service_control.hpp"

#include <gtest/gtest.h>

#include "app/test_engine.hpp"
#include "support/temp_dir.hpp"

namespace {

using tavrik::app::ControlService;

TEST(ControlService, RefusesUnknownNamesAndStoppingWhatTheWatchdogRestarts) {
  tavrik::testing::TempDir dir{"svcctl"};
  auto engine = tavrik::app::testing::engineWithoutStack(dir.path());
  ASSERT_TRUE(engine);
  struct Case {
    std::string id, action, error;
  };
  // The bare "php" id is expected to match no pool's status id, so even a valid action gets the
  // unknown-service error.
  const Case cases[] = {
      {"apache", "start", "unknown service \"apache\""},
      {"php", "restart", "unknown service \"php\""},
      {"nginx", "pause", "unknown service action \"pause\""},
      {"mysql", "stop", "mysql is started again by the watchdog when it ends; restart it instead"},
      {"php83", "stop", "php83 is started again by the watchdog when it ends; restart it instead"},
  };
  for (const auto& c : cases) {
    auto st = ControlService(*engine, c.id, c.action);
    ASSERT_FALSE(st) << c.id << " " << c.action;
    EXPECT_EQ(st.error().message, c.error);
  }
  // Another pool, and nginx, can be stopped; with nothing started there is nothing to end.
  EXPECT_TRUE(ControlService(*engine, "php74", "stop"));
  EXPECT_TRUE(ControlService(*engine, "nginx", "stop"));
  // endService returns at once when no process id is recorded, so the stop succeeds and the
  // recorded id stays 0.
  EXPECT_EQ(engine->services().ServicePID("nginx"), 0);
}

}  // namespace
