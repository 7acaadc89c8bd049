#include "ssl/manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::ssl;

namespace {

void makeExecutable(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // The script is never run by the fake runner. It exists, executable, so the program lookup finds
  // it.
  ASSERT_TRUE(files::writeFile(p, "#!/bin/sh\nexit 99\n", fs::perms(0755)));
}

// Records the commands and, like mkcert, writes the files named after -cert-file and -key-file,
// unless told to fail.
class FakeRunner : public platform::Runner {
 public:
  // A startError fails the run before any output, the way a program that cannot start would.
  Result<platform::Output> Run(const platform::Command& cmd) override {
    commands.push_back(cmd);
    if (startError) return fail(*startError);
    platform::Output out;
    out.exitCode = exitCode;
    out.out = stdoutText;
    out.err = stderrText;
    if (exitCode == 0) {
      // Stopping at size-1 ensures each flag found has a value after it.
      for (size_t i = 0; i + 1 < cmd.args.size(); ++i) {
        if (cmd.args[i] == "-cert-file" || cmd.args[i] == "-key-file") {
          // The content counts runs, "PEM 1", "PEM 2" and so on, so a test can tell which run
          // wrote a file.
          EXPECT_TRUE(files::writeFile(cmd.args[i + 1], "PEM " + std::to_string(commands.size())));
        }
      }
    }
    return out;
  }
  std::vector<platform::Command> commands;
  int exitCode = 0;
  std::string stdoutText, stderrText;
  std::optional<std::string> startError;
};

struct Fixture {
  tavrik::testing::TempDir tmp{"ssl"};
  fs::path base = tmp.path();
  fs::path ssl = base / "ssl";
  fs::path mkcert = base / "bin" / platform::programFileName("mkcert");
  FakeRunner runner;
  std::unique_ptr<Manager> mgr;
  Fixture() {
    makeExecutable(mkcert);
    mgr = NewManager(mkcert.string(), ssl.string(), runner);
  }
};

}  // namespace

TEST(Manager, CreatesTheCertificateDirectory) {
  Fixture f;
  EXPECT_TRUE(fs::is_directory(f.ssl));
}

TEST(Manager, RunsMkcertForTheTrimmedLowerCaseDomain) {
  Fixture f;
  // A tab is trimmed like spaces, and the case is folded, so the files are named "shop.test".
  auto r = f.mgr->GenerateCert("  Shop.Test\t");
  ASSERT_TRUE(r) << r.error().message;
  std::string cert = (f.ssl / "shop.test.pem").string();
  std::string key = (f.ssl / "shop.test-key.pem").string();
  EXPECT_EQ(*r, (CertFiles{cert, key}));
  ASSERT_EQ(f.runner.commands.size(), 1u);
  EXPECT_EQ(f.runner.commands[0].program, f.mkcert);
  EXPECT_EQ(f.runner.commands[0].args,
            (std::vector<std::string>{"-cert-file", cert, "-key-file", key, "shop.test",
                                      "*.shop.test", "localhost", "127.0.0.1", "::1"}));
}

TEST(Manager, DoesNotRunMkcertAgainWhenBothFilesExist) {
  Fixture f;
  auto first = f.mgr->GenerateCert("shop.test");
  ASSERT_TRUE(first);
  auto second = f.mgr->GenerateCert("SHOP.test");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(f.runner.commands.size(), 1u);
  // "PEM 1" shows the second request reused the first run's files rather than rewriting them.
  EXPECT_EQ(*files::readFile(first->certPath), "PEM 1");
}

TEST(Manager, RunsAgainWhenOneFileIsMissing) {
  Fixture f;
  auto first = f.mgr->GenerateCert("shop.test");
  ASSERT_TRUE(first);
  fs::remove(first->keyPath);
  auto second = f.mgr->GenerateCert("shop.test");
  ASSERT_TRUE(second);
  EXPECT_EQ(f.runner.commands.size(), 2u);
  // Removing only the key makes mkcert run again, and run 2 rewrites both files.
  EXPECT_EQ(*files::readFile(second->certPath), "PEM 2");
  EXPECT_EQ(*files::readFile(second->keyPath), "PEM 2");
}

TEST(Manager, ReportsAFailingMkcertWithItsOutput) {
  Fixture f;
  f.runner.exitCode = 1;
  f.runner.stdoutText = "Created a new local CA\n";
  f.runner.stderrText = "ERROR: failed to save certificate\n";
  auto r = f.mgr->GenerateCert("shop.test");
  ASSERT_FALSE(r);
  // The output is stdout followed by stderr, then the program path and exit status in parentheses.
  EXPECT_EQ(r.error().message,
            "mkcert generation failed: Created a new local CA\nERROR: failed to save certificate\n"
            " (" +
                f.mkcert.string() + ": exit status 1)");
}

TEST(Manager, ReportsAnMkcertThatCannotStart) {
  Fixture f;
  f.runner.startError = "exec " + f.mkcert.string() + ": permission denied";
  auto r = f.mgr->GenerateCert("shop.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "mkcert generation failed:  (exec " + f.mkcert.string() + ": permission denied)");
  ASSERT_TRUE(r.error().cause);
  EXPECT_EQ(r.error().cause->message, "exec " + f.mkcert.string() + ": permission denied");
}

TEST(Manager, FallsBackToMkcertOnTheSearchPath) {
  Fixture f;
  fs::path pathDir = f.base / "path";
  const std::string name = platform::programFileName("mkcert");
  makeExecutable(pathDir / name);
  // The lambda scope ends ScopedEnv before the checks, so PATH is restored even if they fail.
  auto r = [&] {
    tavrik::testing::ScopedEnv path("PATH", pathDir.string() + platform::pathListSeparator() +
                                                platform::environmentValue("PATH"));
    // The preferred program does not exist, leaving the PATH copy as the only one to find.
    auto mgr = NewManager((f.base / "missing" / "mkcert").string(), f.ssl.string(), f.runner);
    return mgr->GenerateCert("shop.test");
  }();
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(f.runner.commands.size(), 1u);
  EXPECT_EQ(f.runner.commands[0].program, pathDir / name);
}

TEST(Manager, RefusesWhatIsNotAHostNameBeforeRunningOrRemoving) {
  Fixture f;
  // Files a crafted domain would reach outside the certificate directory.
  ASSERT_TRUE(files::writeFile(f.base / "victim.pem", "keep"));
  ASSERT_TRUE(files::writeFile(f.base / "victim-key.pem", "keep"));
  struct Case {
    std::string domain, message;
  };
  // Path separators, empty labels, a trailing dot, spaces, whitespace alone, and a leading hyphen
  // that mkcert would read as an option.
  const std::vector<Case> cases = {
      {"../victim", R"(invalid domain "../victim")"},
      {"a/b.test", R"(invalid domain "a/b.test")"},
      {"a\\b.test", R"(invalid domain "a\\b.test")"},
      {"..", R"(invalid domain "..")"},
      {"shop..test", R"(invalid domain "shop..test")"},
      {"shop.test.", R"(invalid domain "shop.test.")"},
      {"my shop.test", R"(invalid domain "my shop.test")"},
      {"  ", R"(invalid domain "  ")"},
      {"-install", R"(invalid domain "-install")"},
      {"-CAROOT", R"(invalid domain "-CAROOT")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    auto gen = f.mgr->GenerateCert(c.domain);
    ASSERT_FALSE(gen);
    EXPECT_EQ(gen.error().message, c.message);
    auto del = f.mgr->DeleteCert(c.domain);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().message, c.message);
  }
  // No case ran mkcert, and the files beside the certificate directory were not removed.
  EXPECT_TRUE(f.runner.commands.empty());
  EXPECT_EQ(*files::readFile(f.base / "victim.pem"), "keep");
  EXPECT_EQ(*files::readFile(f.base / "victim-key.pem"), "keep");
  // A hyphen inside a label is fine.
  EXPECT_TRUE(f.mgr->GenerateCert("my-shop.test"));
}

TEST(Manager, DeleteCertRemovesBothFilesAndToleratesMissingOnes) {
  Fixture f;
  ASSERT_TRUE(f.mgr->GenerateCert("shop.test"));
  ASSERT_TRUE(f.mgr->GenerateCert("blog.test"));
  // Deletion normalises like generation, so " Shop.TEST " removes the shop.test pair and leaves
  // blog.test.
  ASSERT_TRUE(f.mgr->DeleteCert(" Shop.TEST "));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(f.ssl)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"blog.test-key.pem", "blog.test.pem"}));
  EXPECT_TRUE(f.mgr->DeleteCert("shop.test"));
  // A domain that never had files still succeeds.
  EXPECT_TRUE(f.mgr->DeleteCert("never.test"));
}
