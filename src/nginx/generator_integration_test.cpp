// The real nginx must accept every file the generator writes, and serve each site with its own
// certificate. Runs isolated (private network and process namespaces): the ports are ours, and
// everything nginx opens lives in a private prefix.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/strings.hpp"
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
using tavrik::process::NewServiceManager;
using tavrik::process::ServiceOptions;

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

// Certificates are read when a handshake asks for them, so a site whose certificate is missing
// no longer keeps nginx from taking the configuration: only that site's handshakes fail.
TEST_F(NginxAcceptsVHosts, AMissingCertificateDoesNotFailTheConfigurationTest) {
  auto g = NewGenerator(vhosts_.string(), (base_ / "logs").string(), (base_ / "ssl").string());
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_TRUE((*g)->SetNginxVersion(version_));
  domain::Site site;
  site.Domain = "nocert.test";
  site.Path = (base_ / "sites" / "shop").string();
  ASSERT_TRUE((*g)->GenerateVHost(9083, site));
  platform::Output out = configTest();
  EXPECT_EQ(out.exitCode, 0) << out.combined();
}

// The certificate a client is shown, by the server name it sends (none when empty), from the
// nginx of this test on the loopback's port 443: the certificate's subject line, or "" when the
// handshake failed.
std::string certificateSubject(const std::string& serverName) {
  std::vector<std::string> args = {"s_client", "-connect", "127.0.0.1:443"};
  if (serverName.empty()) {
    args.push_back("-noservername");
  } else {
    args.insert(args.end(), {"-servername", serverName});
  }
  auto r = platform::runCommand({"openssl", args, {}, {}, std::string(), std::chrono::seconds(10)});
  if (!r) return "";
  for (const std::string& line : strings::split(r->out, '\n'))
    if (line.starts_with("subject=")) return line;
  return "";
}

// Each site's handshake reads the site's own files; a name no site claims, or none at all, gets
// the first site (nginx's default server) and so that site's files, never a path the client
// named.
TEST_F(NginxAcceptsVHosts, EachServerNameGetsItsOwnCertificate) {
  auto g = NewGenerator(vhosts_.string(), (base_ / "logs").string(), (base_ / "ssl").string());
  ASSERT_TRUE(g) << g.error().message;
  ASSERT_TRUE((*g)->SetNginxVersion(version_));
  for (std::string name : {"alpha", "beta", "nocert"}) {
    if (name != "nocert") makeCert(name + ".test");
    domain::Site site;
    site.Domain = name + ".test";
    site.Path = (base_ / "sites" / "shop").string();
    ASSERT_TRUE((*g)->GenerateVHost(9083, site));
  }
  ServiceOptions opts;
  opts.watchdog = false;
  opts.print = [](std::string_view) {};
  auto mgr = NewServiceManager(base_.string(), nullptr, opts);
  ASSERT_TRUE(mgr->StartNginx());
  struct Case {
    std::string sent, subject;
  };
  const std::vector<Case> cases = {
      {"alpha.test", "subject=CN = alpha.test"},
      {"beta.test", "subject=CN = beta.test"},
      {"BETA.test", "subject=CN = beta.test"},
      {"unknown.test", "subject=CN = alpha.test"},
      {"", "subject=CN = alpha.test"},
      {"../../../etc/passwd", "subject=CN = alpha.test"},
      {"nocert.test", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(certificateSubject(c.sent), c.subject);
  }
  mgr->StopAll();
}
