// The default base directory where it follows the home directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/engine.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

TEST(Engine, EmptyBaseDirectoryMeansThePlatformDefault) {
  tavrik::testing::TempDir dir("engine-home");
  fs::path home = dir.path();
  app::EngineOptions opts;
  opts.startServices = false;
  opts.hostsFile = home / "hosts";
  auto engine = [&] {
    // HOME is set only inside the lambda, so it is restored before any assertion runs.
    tavrik::testing::ScopedEnv homeSetting("HOME", home.string());
    return app::NewServerEngine("", opts);
  }();
  ASSERT_TRUE(engine) << engine.error().message;
  // An empty base directory must resolve to TavrikServer under that home, and the store file must
  // be created there.
  EXPECT_EQ((*engine)->baseDir(), (home / "TavrikServer").string());
  EXPECT_TRUE(fs::exists(home / "TavrikServer" / "data" / "tavrik.json"));
}
