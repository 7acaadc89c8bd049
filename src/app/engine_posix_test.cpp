// The default base directory where it follows the home directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/engine.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

TEST(Engine, EmptyBaseDirectoryMeansThePlatformDefault) {
  tavrik::testing::TempDir dir("engine-home");
  fs::path home = dir.path();
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  app::EngineOptions opts;
  opts.startServices = false;
  opts.hostsFile = home / "hosts";
  auto engine = app::NewServerEngine("", opts);
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ((*engine)->baseDir(), (home / "TavrikServer").string());
  EXPECT_TRUE(fs::exists(home / "TavrikServer" / "data" / "tavrik.json"));
}
