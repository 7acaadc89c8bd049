// Mail end to end against tavrikd and the real stack: a hand-spoken SMTP session lands in the mail
// catcher and read back through its HTTP API; the catcher is reported with its real process, and as
// stopped once it is killed.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-mail";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";

// A page of a site that sends two messages with mail(): one naming its sender, one not.
constexpr const char* kSendPage = R"(<?php
$named = mail('dev@example.test', 'Order 42 shipped', "Your parcel is on its way.\r\nThanks!",
              "From: Corner Shop <orders@mailer.test>");
$bare = mail('dev@example.test', 'No sender given', 'Sent without a From header.');
echo ($named ? 'named sent' : 'named failed') . ', ' . ($bare ? 'bare sent' : 'bare failed');
)";

// A client that speaks SMTP by hand, as a framework's mailer does, to 127.0.0.1:1025.
constexpr const char* kSMTPClient = R"(<?php
$s = fsockopen('127.0.0.1', 1025, $errno, $errstr, 10) or exit("connect: $errstr\n");
function expect($s, $code) {
  do { $line = fgets($s); } while ($line !== false && isset($line[3]) && $line[3] === '-');
  if ($line === false || substr($line, 0, 3) !== $code) exit("wanted $code, got $line\n");
}
function say($s, $text, $code) { fwrite($s, $text . "\r\n"); expect($s, $code); }
expect($s, '220');
say($s, 'EHLO client.test', '250');
say($s, 'MAIL FROM:<raw@client.test>', '250');
say($s, 'RCPT TO:<dev@example.test>', '250');
say($s, 'DATA', '354');
say($s, "From: Raw Client <raw@client.test>\r\nTo: dev@example.test\r\n" .
        "Subject: Spoken by hand\r\n\r\nHello over plain SMTP.\r\n.", '250');
say($s, 'QUIT', '221');
echo "delivered";
)";

json services() {
  json j = json::parse(apiGet("/api/services"), nullptr, false);
  json out = json::object();
  if (j.is_object() && j.contains("services"))
    for (const auto& s : j["services"]) out[s["id"].get<std::string>()] = s;
  return out;
}

// The catcher's list of caught messages, or null when it does not answer.
json caught() {
  httplib::Client c("127.0.0.1", 8025);
  c.set_connection_timeout(2);
  auto r = c.Get("/email");
  if (!r || r->status != 200) return nullptr;
  return json::parse(r->body, nullptr, false);
}

const json* bySubject(const json& list, const std::string& subject) {
  for (const auto& m : list)
    if (m.value("subject", "") == subject) return &m;
  return nullptr;
}

struct Caught {
  const char *subject, *name, *from, *text;
};

// Waits until the catcher holds a message of each subject, then compares sender, recipient and
// body (line ends as the catcher's text gives them, trailing ones dropped).
void expectCaught(const std::vector<Caught>& wants) {
  json list;
  bool all = eventually([&] {
    list = caught();
    if (!list.is_array()) return false;
    for (const Caught& w : wants)
      if (!bySubject(list, w.subject)) return false;
    return true;
  });
  ASSERT_TRUE(all) << list.dump();
  for (const Caught& w : wants) {
    SCOPED_TRACE(w.subject);
    const json& m = *bySubject(list, w.subject);
    ASSERT_EQ(m["from"].size(), 1u) << m.dump();
    EXPECT_EQ(m["from"][0]["address"], w.from);
    EXPECT_EQ(m["from"][0]["name"], w.name);
    ASSERT_EQ(m["to"].size(), 1u) << m.dump();
    EXPECT_EQ(m["to"][0]["address"], "dev@example.test");
    std::string text = m.value("text", "");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    EXPECT_EQ(text, w.text);
  }
}

class MailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(kRoot);
    installBase(kBase);
    daemon_ = new Daemon(kBase, {{"CAROOT", kCARoot.string()}});
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
    // The catcher's program starts slowly: its web view answering is the sign it is up.
    ASSERT_TRUE(eventually([] { return caught().is_array(); }, std::chrono::seconds(60)))
        << daemon_->Output();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
    EXPECT_TRUE(pidsOf("node", kBase.string()).empty()) << "the catcher outlived the server";
  }
  static inline Daemon* daemon_ = nullptr;
};

TEST_F(MailTest, ASitesMailLandsInTheCatcher) {
  ApiAnswer made =
      apiCall("POST", "/api/sites", json{{"name", "mailer"}, {"framework", "custom"}}.dump());
  ASSERT_EQ(made.status, 200) << made.body.dump() << daemon_->Output();
  ASSERT_TRUE(files::writeFile(kBase / "sites" / "mailer" / "send.php", kSendPage));
  int status = 0;
  std::string page = httpsGet(kCARoot, "mailer.test", "/send.php", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(page, "named sent, bare sent");
  expectCaught({{"Order 42 shipped", "Corner Shop", "orders@mailer.test",
                 "Your parcel is on its way.\nThanks!"},
                {"No sender given", "", "php@localhost", "Sent without a From header."}});
}

TEST_F(MailTest, AHandSpokenSMTPSessionLandsInTheCatcher) {
  fs::path client = kRoot / "smtp-client.php";
  ASSERT_TRUE(files::writeFile(client, kSMTPClient));
  auto spoken = platform::runCommand({"php", {"-n", client.string()}, {}, {}, {}});
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->out, "delivered") << spoken->err;
  expectCaught({{"Spoken by hand", "Raw Client", "raw@client.test", "Hello over plain SMTP."}});
}

TEST_F(MailTest, TheCatcherIsReportedWithItsProcessAndAsStoppedOnceKilled) {
  json s = services()["mailpit"];
  ASSERT_EQ(s["status"], "running") << s.dump() << daemon_->Output();
  int pid = s["pid"].get<int>();
  EXPECT_TRUE(alive(pid));
  EXPECT_EQ(processName(pid), "node");
  EXPECT_GT(s["memory_mb"].get<double>(), 0.0);
  EXPECT_GE(s["uptime"].get<int64_t>(), 0);
  EXPECT_EQ(s["port"], 8025);
  EXPECT_NE(daemon_->Output().find("✅ [AUTO-START] MailDev Email Inspector active on "
                                   "http://127.0.0.1:8025 (SMTP :1025)"),
            std::string::npos);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return services()["mailpit"]["status"] == "stopped"; }))
      << services().dump();
  json after = services()["mailpit"];
  EXPECT_EQ(after["pid"], 0);
  EXPECT_EQ(after["memory_mb"], 0.0);
  EXPECT_FALSE(caught().is_array()) << "something still answers on 8025";
}

}  // namespace
