// Git import end to end through HTTP, against tavrikd and the real stack: repositories served
// from local bare repositories over file:// and over Git's own protocol on loopback become
// served sites; refused input creates nothing and never reaches Git.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "text/escape.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

// Everything this suite makes lies under this folder, which is removed when the suite starts.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-import";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";
const fs::path kRepos = kRoot / "repos";

// ASSERT inside a void helper returns only from the helper, but the failure is still recorded
// against the running test.
void run(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Creates the parent folders first, and the file is written in binary mode so the text is stored
// byte for byte.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A bare repository "<name>.git" under kRepos holding the given files in one commit.
void makeRepo(const std::string& name,
              const std::vector<std::pair<std::string, std::string>>& tree) {
  // The working copy stays under kRoot/work/<name>, so later steps can commit more into it, as the
  // linked repository does.
  const fs::path work = kRoot / "work" / name;
  for (const auto& [path, text] : tree) writeText(work / path, text);
  // Quoted for the shell, so a name with a space such as "Shop App" stays one argument.
  const std::string w = tavrik::text::shellSingleQuoted(work.string());
  // One shell chain: init on branch main, stage everything, commit with a throwaway identity set
  // by -c, then clone it bare as <name>.git under kRepos.
  run("git -C " + w + " init -q -b main && git -C " + w + " add -A && git -C " + w +
      " -c user.name=t -c user.email=t@t commit -qm init && git clone -q --bare " + w + " " +
      tavrik::text::shellSingleQuoted((kRepos / (name + ".git")).string()));
}

// Status 0 with a null JSON when no HTTP answer came, for instance when the server died; a body
// that is not JSON parses to a discarded value instead of throwing.
std::pair<int, json> post(const std::string& path, const std::string& body) {
  httplib::Client cli("127.0.0.1", 48120);
  // A ten-minute read timeout, because the import answers only after the whole clone.
  cli.set_read_timeout(600, 0);
  auto r = cli.Post(path, body, "application/json");
  if (!r) return {0, json()};
  return {r->status, json::parse(r->body, nullptr, false)};
}

std::pair<int, json> importRepo(const json& request) {
  return post("/api/sites/github-import", request.dump());
}

// Returns "<status> <body>" so one comparison checks both; a failed request gives a "request
// failed: " text that never equals an expected page.
std::string httpsGet(const std::string& host, const std::string& path) {
  httplib::SSLClient cli(host, 443);
  cli.set_ca_cert_path((kCARoot / "rootCA.pem").string());
  // Verifying against the root certificate in the daemon's CA folder shows that the site's
  // certificate was issued from it.
  cli.enable_server_certificate_verification(true);
  cli.set_read_timeout(60, 0);
  auto r = cli.Get(path);
  if (!r) return "request failed: " + httplib::to_string(r.error());
  return std::to_string(r->status) + " " + r->body;
}

// Whether /api/sites lists a site with this id; an answer that is not a JSON object counts as not
// listed.
bool listed(const std::string& id) {
  const json all = json::parse(apiGet("/api/sites"), nullptr, false);
  if (!all.is_object()) return false;
  for (const auto& s : all["sites"])
    if (s["id"] == id) return true;
  return false;
}

// Sorted names, so two listings compare equal whatever order the directory gives them in.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The TCP ports listened on in this network namespace: loopback ones and the others, each as
// "<address in the kernel's hex>:<port>".
struct Listeners {
  std::set<int> loopbackPorts;
  std::vector<std::string> others;
};

// Reads the IPv4 and the IPv6 tables; on each row the second field is the local address and port
// in hex and the fourth is the state.
Listeners listeners() {
  Listeners out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state != "0A") continue;  // LISTEN
      const size_t colon = local.find(':');
      const std::string address = local.substr(0, colon);
      // The port is hex, so "0100007F:1F90" gives the address 0100007F and the port 0x1F90, which
      // is 8080.
      const int port = std::stoi(local.substr(colon + 1), nullptr, 16);
      // 127.0.0.0/8 (its first byte is the last in the kernel's order), ::1, ::ffff:127.x.
      const bool loopback =
          (address.size() == 8 && address.ends_with("7F")) ||
          address == "00000000000000000000000001000000" ||
          (address.starts_with("0000000000000000FFFF0000") && address.ends_with("7F"));
      // A wildcard address such as 00000000 lands in others, so a service listening on every
      // interface fails the test.
      if (loopback)
        out.loopbackPorts.insert(port);
      else
        out.others.push_back(address + ":" + std::to_string(port));
    }
  }
  return out;
}

// One tavrikd and one git daemon are shared by every test here; setup builds all the repositories
// before either of them starts.
class ImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(kRoot);
    fs::create_directories(kRepos);
    // Holds artisan and composer.json, and its public page prints the DB_DATABASE value it reads
    // from .env.
    makeRepo("Shop App", {
                             {"artisan", "<?php\n"},
                             {"composer.json", R"({"name":"demo/shop","require":{}})"},
                             {"storage/logs/.gitignore", "*\n!.gitignore\n"},
                             {"public/index.php",
                              "<?php\n$env = file_get_contents(__DIR__ . '/../.env');\n"
                              "preg_match('/^DB_DATABASE=(.*)$/m', $env, $m);\necho 'shop on ' . "
                              "trim($m[1], '\"');\n"},
                         });
    // Files inside public/ that must never be served, beside two that must be served.
    makeRepo("dots", {{"artisan", "<?php\n"},
                      {"public/index.php", "<?php echo 'dots';\n"},
                      {"public/.env", "DB_PASSWORD=leaked\n"},
                      {"public/.env.tmp", "DB_PASSWORD=leaked\n"},
                      {"public/.hidden/secret.php", "<?php echo 'leaked';\n"},
                      {"public/sub/.htpasswd", "leaked\n"},
                      {"public/Dockerfile", "leaked\n"},
                      {"public/docker-compose.yml", "leaked\n"},
                      {"public/.well-known/acme.txt", "proof"},
                      {"public/site.webmanifest", "{}"}});
    // Only a root index.php, used to bring the stack up in the listener test.
    makeRepo("loopback", {{"index.php", "<?php echo 'loopback';\n"}});
    // Commits its own .env, which the import must keep unchanged.
    makeRepo("kept", {{"artisan", "<?php\n"},
                      {".env", "APP_NAME=mine\n"},
                      {"public/index.php", "<?php echo 'kept';\n"}});
    // Holds wp-config.php and is served from the repository root.
    makeRepo("press", {{"wp-config.php", "<?php\n"},
                       {"wp-content/themes/index.php", "<?php\n"},
                       {"index.php", "<?php echo 'press from git';\n"}});
    // A repository whose links point out of the site: the generated .env (with the database
    // password) and Composer's log must never land where they point.
    makeRepo("linked", {{"artisan", "<?php\n"},
                        {"composer.json", R"({"name":"demo/linked","require":{}})"},
                        {"public/index.php", "<?php echo 'linked';\n"}});
    // Only the log folder's target is created; the .env link points at a path that does not exist,
    // and the test checks it stays that way.
    fs::create_directories(kRoot / "elsewhere-logs");
    {
      const fs::path work = kRoot / "work" / "linked";
      fs::create_directories(work / "storage");
      // The links are made after makeRepo's first commit and are committed as links, so a clone
      // carries them.
      fs::create_symlink(kRoot / "elsewhere-env", work / ".env");
      fs::create_symlink(kRoot / "elsewhere-logs", work / "storage" / "logs");
      const std::string w = tavrik::text::shellSingleQuoted(work.string());
      // The bare clone from makeRepo lacks the links, so it is removed and cloned again from the
      // new commit.
      fs::remove_all(kRepos / "linked.git");
      run("git -C " + w + " add -A && git -C " + w +
          " -c user.name=t -c user.email=t@t commit -qm links && git clone -q --bare " + w + " " +
          tavrik::text::shellSingleQuoted((kRepos / "linked.git").string()));
    }
    installBase(kBase);
    daemon_ = new Daemon(kBase, {{"CAROOT", kCARoot.string()}});
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
    // Git's own protocol on loopback, serving every repository under kRepos.
    gitDaemon_ = ::fork();
    if (gitDaemon_ == 0) {
      ::execlp("git", "git", "daemon", "--reuseaddr", "--export-all", "--listen=127.0.0.1",
               "--port=9418", ("--base-path=" + kRepos.string()).c_str(), kRepos.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(eventually([] {
      return std::system("git ls-remote -q git://127.0.0.1/press.git >/dev/null 2>&1") == 0;
    }));
  }
  static void TearDownTestSuite() {
    // Only a child that was started is killed, and it is then waited for so that no zombie
    // remains.
    if (gitDaemon_ > 0) {
      ::kill(gitDaemon_, SIGKILL);
      ::waitpid(gitDaemon_, nullptr, 0);
    }
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }
  static inline Daemon* daemon_ = nullptr;
  static inline pid_t gitDaemon_ = -1;
};

TEST_F(ImportTest, LaravelRepositoryOverFileGetsTheLocalDatabase) {
  // The repository name "Shop App" must become the site name shop-app and the domain
  // shop-app.test.
  auto [status, answer] = importRepo({{"url", "file://" + (kRepos / "Shop App.git").string()}});
  ASSERT_EQ(status, 200) << answer.dump() << daemon_->Output();
  const json site = answer["site"];
  EXPECT_EQ(site["name"], "shop-app");
  EXPECT_EQ(site["domain"], "shop-app.test");
  EXPECT_EQ(site["path"], (kBase / "sites" / "shop-app").string());
  EXPECT_EQ(site["framework"], "laravel");
  EXPECT_EQ(site["public_dir"], "public");
  EXPECT_EQ(site["php_version"], "8.3");
  EXPECT_EQ(site["ssl_enabled"], true);

  const std::string env = readText(kBase / "sites" / "shop-app" / ".env");
  // The generated .env points Laravel at the local MySQL and uses the site's name as its database.
  for (const char* line :
       {"DB_CONNECTION=mysql\n", "DB_HOST=127.0.0.1\n", "DB_PORT=3306\n", "DB_DATABASE=shop-app\n",
        "DB_USERNAME=root\n", "DB_PASSWORD=kwpz\n", "APP_URL=https://shop-app.test\n"})
    EXPECT_NE(env.find(line), std::string::npos) << line << "\n" << env;
  // The page reads DB_DATABASE from .env, so "shop on shop-app" shows that PHP sees the generated
  // file.
  EXPECT_EQ(httpsGet("shop-app.test", "/"), "200 shop on shop-app");
  EXPECT_TRUE(databaseExists("shop-app"));
  EXPECT_TRUE(listed(site["id"]));
  // Composer ran in the background and left its output where Laravel keeps logs.
  const fs::path log = kBase / "sites" / "shop-app" / "storage" / "logs" / "composer.log";
  // Composer finishes after the import has answered, so the log is awaited for up to two minutes.
  EXPECT_TRUE(eventually([&] { return fs::exists(log); }, std::chrono::seconds(120)));
}

TEST_F(ImportTest, LinksInTheRepositoryAreNeverWrittenThrough) {
  auto [status, answer] = importRepo({{"url", "file://" + (kRepos / "linked.git").string()}});
  ASSERT_EQ(status, 200) << answer.dump() << daemon_->Output();
  const fs::path site = kBase / "sites" / "linked";
  // The link stays a link, and the path it points at is never created.
  EXPECT_TRUE(fs::is_symlink(site / ".env"));
  EXPECT_FALSE(fs::exists(kRoot / "elsewhere-env")) << "the .env was written through its link";
  // The refusals are told on the console: the installer step's, and the background Composer
  // run's for its log.
  for (const std::string& line : {"refusing to write through the link " + (site / ".env").string(),
                                  "composer log not written: refusing to write through the link " +
                                      (site / "storage" / "logs").string()})
    EXPECT_TRUE(eventually([&] { return daemon_->Output().find(line) != std::string::npos; },
                           std::chrono::seconds(120)))
        << line << "\n"
        << daemon_->Output();
  // The log folder's target exists, yet nothing was written into it.
  EXPECT_FALSE(fs::exists(kRoot / "elsewhere-logs" / "composer.log"));
  EXPECT_EQ(httpsGet("linked.test", "/"), "200 linked");
}

// Files a project keeps beside its code (settings, leftovers of a save, container files) are
// never served, whatever folder holds them; /.well-known/ is.
TEST_F(ImportTest, HiddenAndContainerFilesAreNotServed) {
  auto [status, answer] = importRepo({{"url", "file://" + (kRepos / "dots.git").string()}});
  ASSERT_EQ(status, 200) << answer.dump() << daemon_->Output();
  // Allowed paths expect "<status> <body>" and refused paths expect just "404".
  const std::pair<const char*, const char*> cases[] = {
      {"/", "200 dots"},
      {"/.env", "404"},
      {"/.env.tmp", "404"},
      {"/.hidden/secret.php", "404"},
      {"/sub/.htpasswd", "404"},
      {"/Dockerfile", "404"},
      {"/docker-compose.yml", "404"},
      {"/.well-known/acme.txt", "200 proof"},
      {"/site.webmanifest", "200 {}"},
  };
  for (const auto& [path, want] : cases) {
    std::string got = httpsGet("dots.test", path);
    // For refused paths only the three-digit status is kept, so any body of the error page passes.
    if (std::string(want) == "404") got = got.substr(0, 3);
    EXPECT_EQ(got, want) << path;
  }
}

// Nothing of the stack answers other machines: nginx (sites and the default server), the PHP
// pools, MySQL, the mail catcher and the API listen on loopback only.
TEST_F(ImportTest, EveryListenerAnswersThisMachineOnly) {
  auto [status, answer] = importRepo({{"url", "file://" + (kRepos / "loopback.git").string()}});
  ASSERT_EQ(status, 200) << answer.dump() << daemon_->Output();
  ASSERT_EQ(httpsGet("loopback.test", "/"), "200 loopback");
  // The mail catcher's program takes a while to start.
  eventually([] { return listeners().loopbackPorts.count(8025) > 0; }, std::chrono::seconds(60));
  // The wait above ignores its own result; if port 8025 never opens, the loop below reports it as
  // missing.
  const Listeners now = listeners();
  // No listener on any address other than loopback, wildcard addresses included.
  EXPECT_EQ(now.others, std::vector<std::string>{});
  for (int port : {80, 443, 3306, 9083, 1025, 8025, 48120})
    EXPECT_TRUE(now.loopbackPorts.count(port)) << "nothing listens on 127.0.0.1:" << port;
}

TEST_F(ImportTest, CommittedEnvIsKept) {
  // Passes a name with a space and an explicit php_version, and the name must turn into kept-env.
  auto [status, answer] = importRepo({{"url", "file://" + (kRepos / "kept.git").string()},
                                      {"name", "Kept Env"},
                                      {"php_version", "8.3"}});
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["site"]["name"], "kept-env");
  // The committed .env is left byte for byte, with no database settings added.
  EXPECT_EQ(readText(kBase / "sites" / "kept-env" / ".env"), "APP_NAME=mine\n");
  EXPECT_EQ(httpsGet("kept-env.test", "/"), "200 kept");
}

TEST_F(ImportTest, WordPressRepositoryOverGitProtocolIsServedFromItsRoot) {
  auto [status, answer] = importRepo({{"url", "git://127.0.0.1/press.git"}});
  ASSERT_EQ(status, 200) << answer.dump() << daemon_->Output();
  const json site = answer["site"];
  EXPECT_EQ(site["name"], "press");
  EXPECT_EQ(site["framework"], "wordpress");
  // An empty public_dir means the site is served from the repository root.
  EXPECT_EQ(site["public_dir"], "");
  // No Laravel .env or storage folder is made for this site.
  EXPECT_FALSE(fs::exists(kBase / "sites" / "press" / ".env"));
  EXPECT_FALSE(fs::exists(kBase / "sites" / "press" / "storage"));
  EXPECT_EQ(httpsGet("press.test", "/"), "200 press from git");
  EXPECT_TRUE(databaseExists("press"));
  EXPECT_TRUE(listed(site["id"]));
}

TEST_F(ImportTest, RefusedInputCreatesNothing) {
  // A folder that already holds someone's index.php: importing under the name taken must refuse it
  // and leave the file alone.
  fs::create_directories(kBase / "sites" / "taken");
  writeText(kBase / "sites" / "taken" / "index.php", "<?php echo 'mine';");
  // Snapshots of the sites folder and of the API's list, compared after all the refused requests.
  const auto sitesBefore = entries(kBase / "sites");
  const std::string listBefore = apiGet("/api/sites");
  const std::string marker = (kRoot / "owned").string();
  const std::string repo = "file://" + (kRepos / "press.git").string();

  // A URL beginning with "-" would be read by git as an option; this one would run touch on the
  // marker, whose absence is checked below.
  const struct {
    json request;
    std::string message;
  } cases[] = {
      {{{"url", "--upload-pack=touch " + marker}},
       "invalid repository URL \"--upload-pack=touch " + marker +
           "\": the URL must not begin with \"-\""},
      {{{"url", repo}, {"name", ".."}}, "invalid site name \"..\": not usable as a directory name"},
      {{{"url", repo}, {"name", "../escape"}},
       "invalid site name \"../escape\": the name must not contain a slash, a backslash or a "
       "colon"},
      {{{"url", repo}, {"name", "taken"}},
       "directory already exists: " + (kBase / "sites" / "taken").string()},
  };
  for (const auto& c : cases) {
    auto [status, answer] = importRepo(c.request);
    EXPECT_EQ(status, 400) << c.request.dump();
    // The whole answer must equal {"error": message}, with no other field.
    EXPECT_EQ(answer, json({{"error", c.message}})) << c.request.dump();
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(entries(kBase / "sites"), sitesBefore);
  EXPECT_EQ(apiGet("/api/sites"), listBefore);
  EXPECT_EQ(readText(kBase / "sites" / "taken" / "index.php"), "<?php echo 'mine';");
}

TEST_F(ImportTest, CloneFailureAnswersWithGitsMessageAndLeavesNothing) {
  auto [status, answer] = importRepo({{"url", "git://127.0.0.1/missing.git"}});
  EXPECT_EQ(status, 400);
  // value() gives an empty text when the answer has no error field, and starts_with then fails.
  const std::string message = answer.value("error", "");
  EXPECT_TRUE(message.starts_with("git clone failed: ")) << message;
  EXPECT_NE(message.find("missing.git"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(kBase / "sites" / "missing"));
}

TEST_F(ImportTest, MethodAndBodyRules) {
  httplib::Client cli("127.0.0.1", 48120);
  // A GET on the import path must be answered 405 with a JSON error.
  auto get = cli.Get("/api/sites/github-import");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(json::parse(get->body), json({{"error", "method not allowed"}}));
  // A body that is not JSON is refused with 400, the parser's message following the prefix.
  auto [status, answer] = post("/api/sites/github-import", "not json");
  EXPECT_EQ(status, 400);
  EXPECT_TRUE(answer.value("error", "").starts_with("invalid JSON body: ")) << answer.dump();
}

// The server killed while Git clones: Git ends with it, and the half-cloned folder goes at the
// next start, so that the same import then succeeds.
TEST(InterruptedImport, GitEndsWithTheServerAndItsFolderGoesAtTheNextStart) {
  // Not part of ImportTest: it starts its own daemons, reuses kRoot as earlier tests left it, and
  // builds the halt repository itself when it is missing.
  const fs::path fakeBin = kRoot / "slow-git";
  const fs::path gitPid = kRoot / "slow-git.pid";
  // Writes part of the clone, then hangs as a silent server would make Git hang.
  writeText(fakeBin / "git",
            "#!/bin/sh\necho $$ > " + tavrik::text::shellSingleQuoted(gitPid.string()) +
                "\nmkdir -p \"$6\" && echo partial > \"$6/partial.txt\"\nexec sleep 300\n");
  // Made executable so that the PATH lookup finds it. The script writes its pid for the test to
  // read and puts partial.txt into its sixth argument, which must be the clone's target folder for
  // the check below to find the file.
  fs::permissions(fakeBin / "git", fs::perms(0755));
  const fs::path folder = kBase / "sites" / "halt";
  // Reuses halt.git when an earlier run already made it.
  if (!fs::exists(kRepos / "halt.git")) makeRepo("halt", {{"index.php", "<?php echo 'halt';\n"}});
  installBase(kBase);
  const std::string url = "file://" + (kRepos / "halt.git").string();
  {
    // The fake git comes first on PATH for this daemon only; the daemon started later uses the
    // real one.
    Daemon d(kBase, {{"CAROOT", kCARoot.string()},
                     {"PATH", fakeBin.string() + ":" + std::string(std::getenv("PATH"))}});
    ASSERT_TRUE(d.WaitReady(240)) << d.Output();
    // The import runs on another thread, since its answer would come only after the clone ends.
    auto pending = std::async(std::launch::async, [&] { return importRepo({{"url", url}}); });
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "partial.txt") && fs::exists(gitPid); },
                           std::chrono::seconds(30)))
        << d.Output();
    const int git = std::stoi(readText(gitPid));
    ASSERT_TRUE(alive(git));
    // SIGKILL gives the daemon no chance to clean up; the expected code is 128 plus the signal
    // number.
    EXPECT_EQ(d.Stop(SIGKILL), 128 + SIGKILL);
    EXPECT_TRUE(eventually([&] { return !alive(git); })) << "git outlived the server";
    // The pending request ends with no HTTP answer, which post() reports as status 0.
    EXPECT_EQ(pending.get().first, 0);
  }
  // The half-cloned folder is still there after the crash.
  EXPECT_TRUE(fs::exists(folder / "partial.txt"));
  Daemon d(kBase, {{"CAROOT", kCARoot.string()}});
  ASSERT_TRUE(d.WaitReady(240)) << d.Output();
  // The second daemon removes the folder at start-up and names it on its console.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(
      d.Output().find("🧹 [IMPORT] removing what an unfinished import left: " + folder.string()),
      std::string::npos)
      << d.Output();
  // With the real git back on PATH, the same import now succeeds and the site serves its page.
  auto [status, answer] = importRepo({{"url", url}});
  ASSERT_EQ(status, 200) << answer.dump() << d.Output();
  EXPECT_EQ(httpsGet("halt.test", "/"), "200 halt");
  EXPECT_EQ(d.Stop(SIGINT), 0);
}

}  // namespace
