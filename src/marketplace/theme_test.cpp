/*
 * Tests the niche theme records and the theme files provisioned from them. The record tests call
 * buildNicheThemeData directly. The file tests provision a theme into a temporary site through the
 * template engine's provisionWPTheme, then read the results from wp-content/themes/<slug>, where
 * the slug comes from the same buildNicheThemeData. Together they pin down the slug and fallback
 * rules, the exact file set, the stylesheet and front page text, the card count per item, the
 * hotel booking links, repeatable output and how a template parse error is reported.
 */
#include "marketplace/theme.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "marketplace/engine.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::marketplace {
namespace {

namespace fs = std::filesystem;

// Reads a file, giving "<unreadable>" on failure, so a missing file shows up as a plain mismatch
// in the comparison rather than stopping the test.
std::string readText(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }

// Counts non-overlapping matches by resuming the search just past each hit: "aaaa" holds "aa"
// twice, at 0 and 2.
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The engine's root is the site's parent folder and the site name is "x". EXPECT rather than
// ASSERT lets the path come back even on failure, so later reads fall through to "<unreadable>".
fs::path provisionTheme(const fs::path& site, const std::string& id) {
  auto st = NewTemplateEngine(site.parent_path().string()).provisionWPTheme(site.string(), id, "x");
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  return site / "wp-content" / "themes" / buildNicheThemeData(id, "x").Slug;
}

// The "xwp-blog" case checks that "wp-" is stripped only as a prefix, and "demo" and "wp-blog"
// check that ids without a niche fall back to the generic record.
TEST(NicheThemeDataTest, SlugAndDisplayFollowTheId) {
  struct Case {
    std::string id, slug, display, navTwo, secondHref;
    size_t items;
  } cases[] = {
      {"wp-restaurant", "tavrik-restaurant", "Gourmet Bistro & Cafe", "Book a Table",
       "/book-a-table/", 6},
      {"wp-hotel", "tavrik-hotel", "Grand Resort & Boutique Hotel", "Book a Stay", "/book-a-table/",
       4},
      {"wp-saas", "tavrik-saas", "Tech SaaS & Agency Hub", "Start Free", "/contact/", 4},
      {"demo", "tavrik-demo", "demo", "Contact", "/contact/", 3},
      {"wp-blog", "tavrik-blog", "blog", "Contact", "/contact/", 3},
      {"xwp-blog", "tavrik-xwp-blog", "xwp-blog", "Contact", "/contact/", 3},
  };
  for (const auto& c : cases) {
    auto d = buildNicheThemeData(c.id, "my site");
    EXPECT_EQ(d.Slug, c.slug) << c.id;
    EXPECT_EQ(d.Display, c.display) << c.id;
    EXPECT_EQ(d.SiteName, "my site") << c.id;
    EXPECT_EQ(d.NavTwo, c.navTwo) << c.id;
    EXPECT_EQ(d.SecondHref, c.secondHref) << c.id;
    EXPECT_EQ(d.Items.size(), c.items) << c.id;
  }
}

// Guards the override order: fields a niche does not set must still hold the defaults, and the
// generic record has no accent classes.
TEST(NicheThemeDataTest, NichesKeepTheDefaultsTheyDoNotName) {
  auto saas = buildNicheThemeData("wp-saas", "s");
  EXPECT_EQ(saas.ShowcaseSub, "A practical, high-converting layout baked into your theme.");
  EXPECT_EQ(saas.HoursLine1, "Email: Mon – Fri, 9:00 – 18:00");
  auto generic = buildNicheThemeData("demo", "s");
  EXPECT_EQ(generic.AccentText, "");
  EXPECT_EQ(generic.HoursLine1, "Mon – Sat: 9:00 – 18:00");
  EXPECT_NE(generic.AboutBody.find("installed and ready — open the WordPress"), std::string::npos);
  EXPECT_EQ(generic.ShowcaseTitle, "Highlights");
  EXPECT_EQ(generic.Items[0].Price, "★");
  EXPECT_EQ(generic.Items[2].Name, "Feature Three");
}

// Directory iteration order is unspecified, hence the sort; comparing the whole list also catches
// any extra file.
TEST(WPThemeTest, WritesTenFilesIntoTheSlugFolder) {
  testing::TempDir tmp("theme");
  for (const std::string id : {"wp-restaurant", "wp-saas"}) {
    fs::path dir = provisionTheme(tmp.path() / id, id);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"footer.php", "front-page.php", "functions.php",
                                               "header.php", "index.php", "page.php", "style.css",
                                               "template-about.php", "template-book.php",
                                               "template-contact.php"}))
        << id;
  }
}

// Compared whole, so the theme header's field order and the display name, ampersand included, are
// fixed exactly.
TEST(WPThemeTest, StyleSheetCarriesTheThemeHeader) {
  testing::TempDir tmp("theme");
  fs::path dir = provisionTheme(tmp.path() / "hotel", "wp-hotel");
  EXPECT_EQ(readText(dir / "style.css"), R"(/*
Theme Name: Grand Resort & Boutique Hotel
Theme URI: https://example.com/tavrik-themes
Author: TavrikServer AI Studio
Author URI: https://example.com/tavrik-themes
Description: Auto-provisioned Grand Resort & Boutique Hotel theme by TavrikServer. Includes a styled homepage, showcase, about, contact and booking templates.
Version: 1.0.0
Text Domain: tavrik
Tags: restaurant, business, portfolio, one-column, custom-menu
*/

html {
	scroll-behavior: smooth;
}

body {
	font-family: ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif;
	background: #0b0f19;
	color: #e5e7eb;
}

img {
	max-width: 100%;
	height: auto;
}

a {
	text-decoration: none;
}
)");
}

TEST(WPThemeTest, FrontPageIsTheExpectedText) {
  testing::TempDir tmp("theme");
  fs::path dir = provisionTheme(tmp.path() / "hotel", "wp-hotel");
  // Found under TAVRIK_SOURCE_DIR so the result does not depend on the working directory; any
  // change to the template or to the hotel texts must update this file too.
  auto expected = files::readFile(fs::path(TAVRIK_SOURCE_DIR) /
                                  "src/marketplace/testdata/hotel-front-page.php");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(readText(dir / "front-page.php"), *expected);
}

TEST(WPThemeTest, FrontPageShowsOneCardPerItem) {
  testing::TempDir tmp("theme");
  // Each pair deduces to a C string and an int, so the card count is cast to size_t for the
  // comparison.
  for (auto [id, cards] : {std::pair{"wp-restaurant", 6}, {"wp-hotel", 4}, {"wp-saas", 4}}) {
    std::string front = readText(provisionTheme(tmp.path() / id, id) / "front-page.php");
    EXPECT_EQ(count(front, "<article class=\"showcase-card"), size_t(cards)) << id;
  }
  std::string front =
      readText(provisionTheme(tmp.path() / "r", "wp-restaurant") / "front-page.php");
  // Checks that the last restaurant item lands in its card, with its price wrapped in the
  // restaurant's accent class.
  EXPECT_NE(front.find("<h3 class=\"mt-3 text-xl font-semibold\">Tiramisu Classico</h3>"),
            std::string::npos);
  EXPECT_NE(front.find("<span class=\"text-amber-400 font-semibold\">$9</span>"),
            std::string::npos);
}

// Every link to the highlighted page, in every file, is labelled with the niche's booking text.
TEST(WPThemeTest, HotelBookingLinksAllSayBookAStay) {
  testing::TempDir tmp("theme");
  fs::path dir = provisionTheme(tmp.path() / "hotel", "wp-hotel");
  // Group 1 captures the path given to home_url and group 2 the link text; links whose text holds
  // other markup do not match.
  const std::regex link(
      R"re(<a href="<\?php echo esc_url\( home_url\( '([^']*)' \) \); \?>"[^>]*>([^<]*)</a>)re");
  size_t booking = 0;
  // Both directions are checked: every "Book a Stay" link goes to /book-a-table/, and every link
  // there says "Book a Stay".
  for (const std::string file : {"header.php", "footer.php", "front-page.php"}) {
    std::string text = readText(dir / file);
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      if ((*it)[2] == "Book a Stay") EXPECT_EQ((*it)[1], "/book-a-table/") << file;
      if ((*it)[1] == "/book-a-table/") {
        EXPECT_EQ((*it)[2], "Book a Stay") << file;
        ++booking;
      }
    }
  }
  // Desktop and mobile menu, hero button, call to action box and footer button.
  EXPECT_EQ(booking, 5u);
  std::string header = readText(dir / "header.php");
  // The highlighted menu entry carries the hotel's three accent classes in order.
  EXPECT_NE(header.find("class=\"nav-highlight px-4 py-2 rounded-full border text-sky-400 "
                        "bg-sky-400/10 border-sky-400/30\">Book a Stay</a>"),
            std::string::npos);
  EXPECT_NE(header.find("home_url( '/rooms/' ) ); ?>\" class=\"hover:text-white\">Rooms</a>"),
            std::string::npos);
}

TEST(WPThemeTest, RunningTwiceWritesIdenticalFiles) {
  testing::TempDir tmp("theme");
  fs::path dir = provisionTheme(tmp.path() / "saas", "wp-saas");
  std::map<std::string, std::string> first;
  for (const auto& f : themeFiles()) {
    first[f] = readText(dir / f);
    // Overwriting every file before provisioning again shows that a second run replaces existing
    // files and produces the same bytes as the first.
    files::writeFile(dir / f, "changed");
  }
  provisionTheme(tmp.path() / "saas", "wp-saas");
  for (const auto& f : themeFiles()) EXPECT_EQ(readText(dir / f), first[f]) << f;
}

TEST(WPThemeTest, RenderTemplateFileReportsAParseFailure) {
  testing::TempDir tmp("theme");
  // The range is never closed, so parsing fails; the file must not exist afterwards, while the
  // folder "a" is not checked, since it is created before parsing.
  auto st = renderTemplateFile(tmp.path() / "a" / "b.php", "{{range .Items}}open", {{"Items", {}}});
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("template b.php"), std::string::npos) << st.error().message;
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "b.php"));
}

}  // namespace
}  // namespace tavrik::marketplace
