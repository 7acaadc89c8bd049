// The generated Laravel modules are accepted by the real PHP, for every entity.
#include <gtest/gtest.h>

#include "ai/wavespeed.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

// Fails rather than skips when php is not on the search path.
TEST(GeneratedModule, PhpLintAcceptsEveryFile) {
  const fs::path php = platform::lookPath("php");
  ASSERT_FALSE(php.empty()) << "php is not installed";
  tavrik::testing::TempDir dir("ai-lint");
  ai::WavespeedClient client;
  for (const char* prompt : {"crm", "hotel", "stock", "school", "clinic patient", "todo"}) {
    auto project = client.GenerateLaravelApp("lint", prompt);
    ASSERT_TRUE(project) << project.error().message;
    for (const auto& f : project->Files) {
      // The generated paths use backslashes, so they are turned into '/' to make real nested
      // folders.
      const fs::path file = dir.path() / prompt / strings::replaceAll(f.Path, "\\", "/");
      ASSERT_TRUE(files::makeDirs(file.parent_path()));
      ASSERT_TRUE(files::writeFile(file, f.Content));
      // php -l only parses the file, and exit code 0 means no syntax error.
      auto out = platform::runCommand({.program = php, .args = {"-l", file.string()}});
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(out->exitCode, 0) << f.Path << "\n" << out->combined();
    }
  }
}
