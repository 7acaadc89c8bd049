// tavrikd beside other programs on the stack's ports: another MySQL server on 3306 and another
// listener on nginx's or a pool's port are named (pid and name), never taken for ours, never
// changed; a site that cannot be served because of them is refused and leaves nothing behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/socket.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-ports";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";

// A program of someone else's, started by the test and killed when it ends.
class Foreign {
 public:
  explicit Foreign(std::vector<std::string> argv) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Foreign() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A plain HTTP server of Python's on 127.0.0.1:port, once it answers.
std::unique_ptr<Foreign> pythonOn(int port) {
  auto f = std::make_unique<Foreign>(
      std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port), "--bind",
                               "127.0.0.1", "--directory", kRoot.string()});
  EXPECT_TRUE(eventually([port] { return tavrik::platform::canConnect("127.0.0.1", port); }));
  return f;
}

std::string heldBy(int port, const std::string& name, int pid) {
  return "port " + std::to_string(port) + " is held by another program: " + name + " (pid " +
         std::to_string(pid) + ")";
}

json service(const std::string& id) {
  const json all = json::parse(apiGet("/api/services"), nullptr, false);
  for (const auto& s : all["services"])
    if (s["id"] == id) return s;
  return json();
}

bool hostsLists(const std::string& domain) {
  std::istringstream in(readText("/etc/hosts"));
  std::string line;
  while (std::getline(in, line))
    if (line.find(" " + domain) != std::string::npos) return true;
  return false;
}

// Nothing of a refused site is left: folder, vhost, certificate, hosts entry, record.
void expectNothingOf(const std::string& name) {
  const std::string domain = name + ".test";
  EXPECT_FALSE(fs::exists(kBase / "sites" / name)) << name;
  EXPECT_FALSE(fs::exists(kBase / "nginx" / "vhosts" / (domain + ".conf"))) << name;
  EXPECT_FALSE(fs::exists(kBase / "ssl" / (domain + ".pem"))) << name;
  EXPECT_FALSE(hostsLists(domain)) << name;
  EXPECT_EQ(apiGet("/api/sites").find("\"" + name + "\""), std::string::npos) << name;
}

class PortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    installBase(kBase);
  }
};

TEST_F(PortsTest, AnotherMySQLServerOn3306KeepsItsPasswordAndDatabases) {
  const fs::path data = kRoot / "other-mysql";
  ASSERT_EQ(std::system(("mariadb-install-db --no-defaults --datadir='" + data.string() +
                         "' --auth-root-authentication-method=normal --skip-test-db --user=root"
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  Foreign other({"mariadbd", "--no-defaults", "--datadir=" + data.string(), "--port=3306",
                 "--bind-address=127.0.0.1", "--socket=" + (data / "other.sock").string(),
                 "--user=root"});
  ASSERT_TRUE(
      eventually([] { return mysqlQuery("SELECT 1", "").has_value(); }, std::chrono::seconds(60)));
  const std::string password = "ours-only";
  Daemon d(kBase, {{"CAROOT", kCARoot.string()}, {"TAVRIK_MYSQL_ROOT_PASSWORD", password}});
  ASSERT_TRUE(d.WaitReady(240)) << d.Output();

  const std::string held = heldBy(3306, "mariadbd", other.pid());
  const json mysql = service("mysql");
  EXPECT_EQ(mysql["status"], "stopped") << mysql.dump();
  EXPECT_EQ(mysql.value("last_error", ""), held) << mysql.dump();
  EXPECT_NE(d.Output().find("❌ [AUTO-START] Native MySQL Database not started: " + held),
            std::string::npos)
      << d.Output();

  // A new site's database is not made on the other server either.
  const ApiAnswer created =
      apiCall("POST", "/api/sites", R"({"name":"beside","framework":"custom"})");
  EXPECT_EQ(created.status, 200) << created.body.dump();
  EXPECT_EQ(mysqlQuery("SHOW DATABASES LIKE 'beside'", ""), std::optional<std::string>(""));
  EXPECT_TRUE(mysqlQuery("SELECT 1", "").has_value()) << "the other server's root password changed";
  EXPECT_FALSE(mysqlQuery("SELECT 1", password).has_value());
  EXPECT_EQ(d.Stop(SIGINT), 0) << d.Output();
  EXPECT_TRUE(alive(other.pid()));
}

TEST_F(PortsTest, AnotherListenerOnNginxsOrAPoolsPortIsNamedAndRefusesTheSite) {
  auto web = pythonOn(80);
  Daemon d(kBase, {{"CAROOT", kCARoot.string()}});
  ASSERT_TRUE(d.WaitReady(240)) << d.Output();

  const std::string held = heldBy(80, "python3", web->pid());
  const json nginx = service("nginx");
  EXPECT_EQ(nginx["status"], "stopped") << nginx.dump();
  EXPECT_EQ(nginx.value("last_error", ""), held) << nginx.dump();
  EXPECT_NE(d.Output().find("❌ [AUTO-START] Nginx Web Server not started: " + held),
            std::string::npos)
      << d.Output();
  EXPECT_EQ(d.Output().find("✅ [AUTO-START] Nginx Web Server started"), std::string::npos);
  // The database manager is not announced as available while nothing serves it.
  EXPECT_NE(d.Output().find("⚠️  [ADMINER] nginx reload warning: " + held), std::string::npos)
      << d.Output();
  EXPECT_EQ(d.Output().find("Database Manager available"), std::string::npos) << d.Output();

  // The site could not be served: the answer names the program, nothing is left.
  ApiAnswer blocked = apiCall("POST", "/api/sites", R"({"name":"blocked","framework":"custom"})");
  EXPECT_EQ(blocked.status, 400);
  EXPECT_EQ(blocked.body, json({{"error", held}}));
  expectNothingOf("blocked");
  EXPECT_FALSE(databaseExists("blocked"));

  auto pool = pythonOn(9074);
  ApiAnswer old =
      apiCall("POST", "/api/sites", R"({"name":"old74","framework":"custom","php_version":"7.4"})");
  EXPECT_EQ(old.status, 400);
  EXPECT_EQ(
      old.body,
      json({{"error", "failed to start the PHP pool: " + heldBy(9074, "python3", pool->pid())}}));
  expectNothingOf("old74");
  EXPECT_FALSE(databaseExists("old74"));

  // Once the port is free, the next site starts nginx and is served.
  web->Kill();
  ApiAnswer freed = apiCall("POST", "/api/sites", R"({"name":"freed","framework":"custom"})");
  ASSERT_EQ(freed.status, 200) << freed.body.dump() << d.Output();
  int status = 0;
  const std::string page = httpsGet(kCARoot, "freed.test", "/", &status);
  EXPECT_EQ(status, 200) << page;
  EXPECT_EQ(service("nginx")["status"], "running");
  EXPECT_EQ(d.Stop(SIGINT), 0) << d.Output();
}

}  // namespace
