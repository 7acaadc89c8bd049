// One-time sign-in tickets of the database manager, and the page that redeems them.

#include "app/database_login.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using tavrik::app::LoginTickets;
using tavrik::app::SiteDatabase;

// Both tickets are issued at t0 with a 60-second lifetime, and Redeem treats expires <= now as
// expired. So `a` is still good at t0+59s, while `b` is already too late at exactly t0+60s.
TEST(LoginTickets, EachTicketSignsInOnceWithinItsLifetime) {
  LoginTickets tickets;
  const auto t0 = LoginTickets::Clock::now();
  const SiteDatabase shop{"shop", "root", "s3cret", "127.0.0.1", 3306};
  const std::string a = tickets.Issue(shop, t0);
  const std::string b = tickets.Issue({"blog", "root", "other", "127.0.0.1", 3306}, t0);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  EXPECT_NE(a, b);

  auto first = tickets.Redeem(a, t0 + std::chrono::seconds(59));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "shop");
  EXPECT_EQ(first->password, "s3cret");
  EXPECT_FALSE(tickets.Redeem(a, t0 + std::chrono::seconds(59))) << "a ticket is good once";
  EXPECT_FALSE(tickets.Redeem(b, t0 + LoginTickets::kLifetime)) << "an expired ticket";
  // The late redeem above already erased `b`, so even an earlier time finds nothing.
  EXPECT_FALSE(tickets.Redeem(b, t0)) << "an expired ticket is gone for good";
  // Malformed tickets and tickets that were never issued are unknown, including a real ticket cut
  // short by one digit.
  for (const std::string& wrong : {std::string(), std::string(64, '0'), a.substr(0, 63)})
    EXPECT_FALSE(tickets.Redeem(wrong, t0)) << wrong;
}

TEST(DatabaseSignInPage, ExchangesTheTicketWithTheDaemonAndPostsTheLogin) {
  auto page = tavrik::app::renderDatabaseSignInPage("http://127.0.0.1:48120");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_NE(page->find("file_get_contents('http://127.0.0.1:48120/api/db-login', false"),
            std::string::npos);
  EXPECT_NE(page->find(R"(<form id="sign-in" method="post" action="index.php">)"),
            std::string::npos);
  EXPECT_NE(page->find(R"(name="auth[password]")"), std::string::npos);
  // Every template placeholder must have been rendered away.
  EXPECT_EQ(page->find("{{"), std::string::npos);
  // The ticket is checked for its form before anything is sent.
  EXPECT_NE(page->find("preg_match('/^[0-9a-f]{64}$/', $ticket)"), std::string::npos);
}

}  // namespace
