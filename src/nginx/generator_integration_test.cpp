// The real nginx must accept every file the generator writes. `nginx -t` only reads the
// configuration, so the test needs no ports; everything it opens lives in a private prefix.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "nginx/generator.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "process/layout.hpp"
#include "process/services.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::nginx;

namespace {

class NginxAcceptsVHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx_ = platform::lookPath(platform::programFileName("nginx"));
    ASSERT_FALSE(nginx_.empty()) << "nginx is not installed";
    auto v = platform::runCommand({nginx_, {"-v"}});
    ASSERT_TRUE(v) << v.error().message;
    // Read the way the service manager reads it for the engine.
    auto version = process::parseNginxVersion(v->combined());
    ASSERT_TRUE(version) << v->combined();
    version_ = *version;

    // A base directory as users name theirs: a space, an apostrophe and non-ASCII letters.
    base_ = tmp_.path() / "My Sites" / "O'Brien caf\u00e9";
    prefix_ = base_ / "nginx";
    vhosts_ = prefix_ / "vhosts";
    fs::create_directories(base_ / "sites" / "shop" / "public");
    fs::create_directories(base_ / "ssl");
    // The stack's own nginx.conf, mime.types and fastcgi_params, as the first start lays them out.
    ASSERT_TRUE(process::ensureNginxLayout(process::StackPaths(base_, false)));
  }

  // A self-signed pair where the vhost expects the certificate of `domain`.
  void makeCert(const std::string& domain) {
    fs::path ssl = base_ / "ssl";
    auto r = platform::runCommand(
        {"openssl",
         {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
          "-days", "1", "-subj", "/CN=" + domain, "-keyout", (ssl / (domain + "-key.pem")).string(),
          "-out", (ssl / (domain + ".pem")).string()}});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->exitCode, 0) << r->combined();
  }

  platform::Output configTest() {
    auto r = platform::runCommand(
        {nginx_,
         {"-t", "-p", prefix_.string() + "/", "-c", (prefix_ / "conf" / "nginx.conf").string(),
          "-e", (base_ / "error.log").string()}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : platform::Output{};
  }

  tavrik::testing::TempDir tmp_{"nginx-it"};
  fs::path nginx_, base_, prefix_, vhosts_;
  std::string version_;
};

}  // namespace

TEST_F(NginxAcceptsVHosts, EveryFrameworkInTheFormOfTheInstalledVersion) {
  auto g = NewGenerator(vhosts_.string(), (base_ / "logs").string(), (base_ / "ssl").string());
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_TRUE((*g)->SetNginxVersion(version_));
  int port = 9074;
  for (std::string framework : {"laravel", "wordpress", "symfony", "codeigniter", "drupal",
                                "joomla", "cakephp", "custom"}) {
    std::string domain = framework + ".test";
    makeCert(domain);
    domain::Site site;
    site.Name = framework;
    site.Domain = domain;
    site.Path = (base_ / "sites" / "shop").string();
    site.PublicDir = framework == "wordpress" ? "" : "public";
    site.Framework = framework;
    ASSERT_TRUE((*g)->GenerateVHost(port++, site));
  }
  platform::Output out = configTest();
  EXPECT_EQ(out.exitCode, 0) << out.combined();
  EXPECT_NE(out.combined().find("test is successful"), std::string::npos) << out.combined();
  // nginx opened the logs the vhosts name, so they are where the generator said.
  EXPECT_TRUE(fs::exists(base_ / "logs" / "laravel.test_error.log"));
}

TEST_F(NginxAcceptsVHosts, TheListenFormMatters) {
  auto g = NewGenerator(vhosts_.string(), (base_ / "logs").string(), (base_ / "ssl").string());
  ASSERT_TRUE(g) << g.error().message;
  makeCert("shop.test");
  domain::Site site;
  site.Domain = "shop.test";
  site.Path = (base_ / "sites" / "shop").string();
  site.Framework = "custom";
  // The form chosen for another nginx generation than the installed one is refused, which shows
  // the test would notice a wrong choice.
  bool modern = *supportsHttp2Directive(version_);
  ASSERT_TRUE((*g)->SetNginxVersion(modern ? "1.22.1" : "1.25.1"));
  ASSERT_TRUE((*g)->GenerateVHost(9083, site));
  EXPECT_NE(configTest().exitCode, 0);
  ASSERT_TRUE((*g)->SetNginxVersion(version_));
  ASSERT_TRUE((*g)->GenerateVHost(9083, site));
  platform::Output out = configTest();
  EXPECT_EQ(out.exitCode, 0) << out.combined();
}

TEST_F(NginxAcceptsVHosts, AMissingCertificateFailsTheConfigurationTest) {
  auto g = NewGenerator(vhosts_.string(), (base_ / "logs").string(), (base_ / "ssl").string());
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_TRUE((*g)->SetNginxVersion(version_));
  domain::Site site;
  site.Domain = "nocert.test";
  site.Path = (base_ / "sites" / "shop").string();
  ASSERT_TRUE((*g)->GenerateVHost(9083, site));
  platform::Output out = configTest();
  EXPECT_NE(out.exitCode, 0);
  EXPECT_NE(out.combined().find("nocert.test.pem"), std::string::npos) << out.combined();
}
