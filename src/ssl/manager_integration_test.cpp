// The real mkcert, with its certificate authority in a temporary CAROOT so that the machine's own
// is never used or changed (nothing here installs it anywhere).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "ssl/manager.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::ssl;

namespace {

// Runs for real and counts the runs.
class CountingRunner : public platform::Runner {
 public:
  Result<platform::Output> Run(const platform::Command& cmd) override {
    ++runs;
    return platform::systemRunner().Run(cmd);
  }
  int runs = 0;
};

std::string openssl(const std::vector<std::string>& args) {
  auto r = platform::runCommand({"openssl", args});
  EXPECT_TRUE(r) << r.error().message;
  if (!r) return "";
  EXPECT_EQ(r->exitCode, 0) << r->combined();
  return r->out;
}

class RealMkcert : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = tmp_.path();
    ::setenv("CAROOT", (base_ / "caroot").c_str(), 1);
    // bin/mkcert is not there, so the manager runs mkcert from the search path.
    mgr_ = NewManager((base_ / "bin" / "mkcert").string(), (base_ / "ssl").string(), runner_);
  }
  void TearDown() override { ::unsetenv("CAROOT"); }

  tavrik::testing::TempDir tmp_{"ssl-it"};
  fs::path base_;
  CountingRunner runner_;
  std::unique_ptr<Manager> mgr_;
};

}  // namespace

TEST_F(RealMkcert, IssuesOneCertificateForTheDomainAndItsSubdomains) {
  auto r = mgr_->GenerateCert(" Shop.Test ");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->certPath, (base_ / "ssl" / "shop.test.pem").string());
  EXPECT_EQ(r->keyPath, (base_ / "ssl" / "shop.test-key.pem").string());
  EXPECT_EQ(runner_.runs, 1);

  std::string san = openssl({"x509", "-in", r->certPath, "-noout", "-ext", "subjectAltName"});
  EXPECT_EQ(san,
            "X509v3 Subject Alternative Name: \n"
            "    DNS:shop.test, DNS:*.shop.test, DNS:localhost, IP Address:127.0.0.1, "
            "IP Address:0:0:0:0:0:0:0:1\n");
  // The key is the certificate's own.
  std::string certKey = openssl({"x509", "-in", r->certPath, "-noout", "-pubkey"});
  std::string key = openssl({"pkey", "-in", r->keyPath, "-pubout"});
  EXPECT_FALSE(certKey.empty());
  EXPECT_EQ(certKey, key);
  // The authority was made in our CAROOT.
  EXPECT_TRUE(fs::exists(base_ / "caroot" / "rootCA.pem"));

  auto again = mgr_->GenerateCert("shop.test");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *r);
  EXPECT_EQ(runner_.runs, 1);
}

TEST_F(RealMkcert, RecreatesBothFilesWhenTheKeyIsGone) {
  auto first = mgr_->GenerateCert("blog.test");
  ASSERT_TRUE(first) << first.error().message;
  std::string oldCert = *files::readFile(first->certPath);
  fs::remove(first->keyPath);
  auto second = mgr_->GenerateCert("blog.test");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(runner_.runs, 2);
  EXPECT_NE(*files::readFile(second->certPath), oldCert);
  EXPECT_EQ(openssl({"x509", "-in", second->certPath, "-noout", "-pubkey"}),
            openssl({"pkey", "-in", second->keyPath, "-pubout"}));

  ASSERT_TRUE(mgr_->DeleteCert("blog.test"));
  EXPECT_FALSE(fs::exists(second->certPath));
  EXPECT_FALSE(fs::exists(second->keyPath));
}

TEST_F(RealMkcert, AFailingRunCarriesMkcertsOwnOutput) {
  // A certificate directory that is a file makes mkcert fail to write.
  fs::remove_all(base_ / "ssl");
  ASSERT_TRUE(files::writeFile(base_ / "ssl", "not a directory"));
  auto r = mgr_->GenerateCert("shop.test");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("mkcert generation failed: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("ERROR: failed to save certificate"), std::string::npos)
      << r.error().message;
  EXPECT_TRUE(r.error().message.ends_with(": exit status 1)")) << r.error().message;
}
