/*
 * Tests the marketplace engine against its catalogue and a temporary file system. The catalogue
 * tests check the six entries, their order, their exact dashboard JSON and that each call hands
 * out independent copies. The provisioning tests run ProvisionTemplate into fresh site directories
 * and inspect what lands on disk: nothing for ids outside the catalogue, the full Laravel kit with
 * its placeholders filled, a WordPress theme confined to its own folder, and a stop at the first
 * failed write. readText and filesUnder turn the disk state into plain strings and sorted path
 * lists so plain EXPECT_EQ comparisons can be used.
 */
#include "marketplace/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::marketplace {
namespace {

namespace fs = std::filesystem;

// A failed read yields the marker text instead of an error, so each assertion can compare plain
// strings without unwrapping a result first.
std::string readText(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }

// Collects regular files only, so empty directories do not appear. Paths are relative to `dir`
// with "/" separators on every platform (generic_string). A missing `dir` makes the iterator
// throw.
std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).generic_string());
  // Directory iteration order is unspecified, so the list is sorted to give expected lists one
  // fixed order. This is alphabetical order, not the order in which the files were written.
  std::sort(out.begin(), out.end());
  return out;
}

// The "wp-" prefix alone decides the expected Framework and Category, so every id that does not
// start with it must be a Laravel entry.
TEST(CatalogueTest, SixTemplatesInOrderEachWithThreeTagsAndFeatures) {
  auto list = NewTemplateEngine("/base").ListTemplates();
  std::vector<std::string> ids;
  for (const auto& t : list) {
    ids.push_back(t.ID);
    EXPECT_EQ(t.Tags.size(), 3u) << t.ID;
    EXPECT_EQ(t.Features.size(), 3u) << t.ID;
    const bool wp = t.ID.starts_with("wp-");
    EXPECT_EQ(t.Framework, wp ? "wordpress" : "laravel") << t.ID;
    EXPECT_EQ(t.Category, wp ? "WordPress" : "Laravel") << t.ID;
  }
  // WordPress entries come first, then the Laravel kits, in catalogue order.
  EXPECT_EQ(ids, (std::vector<std::string>{"wp-restaurant", "wp-hotel", "wp-saas", "lv-crm",
                                           "lv-inventory", "lv-pos"}));
}

// dump() keeps insertion order in ordered_json, so the comparisons also pin the key order "id",
// "name", "description", "framework", "category", "icon", "tags", "features".
TEST(CatalogueTest, EntryJsonHasExactlyTheDashboardKeys) {
  auto list = NewTemplateEngine("/base").ListTemplates();
  EXPECT_EQ(
      toJson(list.back()).dump(),
      R"j({"id":"lv-pos","name":"Retail Point of Sale (POS)","description":"Cashier POS interface with product catalog and receipt printing.","framework":"laravel","category":"Laravel","icon":"shopping-cart","tags":["Laravel 11","POS","Retail"],"features":["Instant Search","Split Payments","Daily Cash Flow"]})j");
  EXPECT_EQ(
      toJson(list.front()).dump(),
      R"j({"id":"wp-restaurant","name":"Gourmet Bistro & Cafe","description":"High-converting restaurant website with visual menu and table bookings.","framework":"wordpress","category":"WordPress","icon":"utensils","tags":["Food","Booking","Menu"],"features":["Online Table Booking","Visual Food Menu","Chef Specials"]})j");
}

// Edits to the first result must not leak into the second call, which shows the catalogue is
// rebuilt on each call rather than shared.
TEST(CatalogueTest, EveryCallBuildsFreshLists) {
  auto engine = NewTemplateEngine("/base");
  auto first = engine.ListTemplates();
  first[0].Tags.push_back("changed");
  first[0].Name = "changed";
  auto second = engine.ListTemplates();
  EXPECT_EQ(second[0].Tags.size(), 3u);
  EXPECT_EQ(second[0].Name, "Gourmet Bistro & Cafe");
}

TEST(ProvisionTemplateTest, IdsOutsideTheCatalogueWriteNothingButMakeTheSiteDirectory) {
  testing::TempDir tmp("marketplace");
  auto engine = NewTemplateEngine(tmp.path().string());
  // Case variants, a bare prefix, the empty id and an unprefixed name all fall outside the
  // catalogue. The folder is keyed on id length: "lv-" and "crm" both have length 3 and share
  // "site3".
  for (const std::string id : {"wp-blog", "LV-CRM", "WP-HOTEL", "lv-", "", "crm"}) {
    const fs::path site = tmp.path() / ("site" + std::to_string(id.size())) / "nested";
    // Clearing the shared parent before each run keeps earlier ids from leaving files behind, so
    // is_empty judges only the current call. It also shows that missing parents of the nested site
    // directory are created.
    fs::remove_all(site.parent_path());
    auto st = engine.ProvisionTemplate(id, site.string(), "shop", "shop.test");
    ASSERT_TRUE(st.has_value()) << id << ": " << st.error().message;
    ASSERT_TRUE(fs::is_directory(site)) << id;
    EXPECT_TRUE(fs::is_empty(site)) << id;
  }
}

TEST(ProvisionTemplateTest, PointOfSaleWritesTheKitWithItsAccent) {
  testing::TempDir tmp("marketplace");
  const fs::path site = tmp.path() / "pos";
  ASSERT_TRUE(NewTemplateEngine(tmp.path().string())
                  .ProvisionTemplate("lv-pos", site.string(), "shop", "shop.test")
                  .has_value());
  // The list is sorted, not in writing order. The POS kit has two resources: products gives three
  // views, a migration, a model and a controller, and sales gives the same six. With the layout,
  // dashboard, routes and seeder that makes sixteen files.
  EXPECT_EQ(
      filesUnder(site),
      (std::vector<std::string>{
          "app/Http/Controllers/ProductController.php", "app/Http/Controllers/SaleController.php",
          "app/Models/Product.php", "app/Models/Sale.php",
          "database/migrations/2026_09_02_100000_create_products_table.php",
          "database/migrations/2026_09_02_100010_create_sales_table.php",
          "database/seeders/KitSeeder.php", "resources/views/dashboard.blade.php",
          "resources/views/layouts/app.blade.php", "resources/views/products/create.blade.php",
          "resources/views/products/index.blade.php", "resources/views/products/show.blade.php",
          "resources/views/sales/create.blade.php", "resources/views/sales/index.blade.php",
          "resources/views/sales/show.blade.php", "routes/web.php"}));
  const std::string dashboard = readText(site / "resources/views/dashboard.blade.php");
  EXPECT_NE(dashboard.find("Retail Point of Sale — powered by Laravel 11"), std::string::npos);
  // "shop.test" and "text-amber-300" in the written dashboard show that the domain and the kit's
  // accent were substituted when the file was written.
  EXPECT_NE(dashboard.find("shop.test"), std::string::npos);
  EXPECT_NE(dashboard.find("text-amber-300"), std::string::npos);
}

TEST(ProvisionTemplateTest, HotelWritesItsThemeAndIgnoresTheDomain) {
  testing::TempDir tmp("marketplace");
  const fs::path site = tmp.path() / "inn";
  ASSERT_TRUE(NewTemplateEngine(tmp.path().string())
                  .ProvisionTemplate("wp-hotel", site.string(), "inn", "unused-domain.test")
                  .has_value());
  auto files = filesUnder(site);
  // The hotel theme is ten files, all under its own theme folder. None of them holds the domain
  // argument, because themes ignore it.
  ASSERT_EQ(files.size(), 10u);
  for (const auto& f : files) {
    EXPECT_TRUE(f.starts_with("wp-content/themes/tavrik-hotel/")) << f;
    EXPECT_EQ(readText(site / f).find("unused-domain"), std::string::npos) << f;
  }
}

TEST(ProvisionTemplateTest, GeneratorFailureIsReturnedAndEarlierFilesStay) {
  testing::TempDir tmp("marketplace");
  auto engine = NewTemplateEngine(tmp.path().string());
  // "routes" as a file: the views before it are written, routes/web.php cannot be.
  const fs::path site = tmp.path() / "crm";
  fs::create_directories(site);
  // A regular file named "routes" blocks the directory that routes/web.php needs. Kit files are
  // written in plan order: views, then routes, then seeder. So the deal views exist, while the
  // seeder, which comes after routes, is never written.
  std::ofstream(site / "routes") << "in the way";
  auto st = engine.ProvisionTemplate("lv-crm", site.string(), "crm", "crm.test");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message.find("routes"), std::string::npos) << st.error().message;
  EXPECT_TRUE(fs::exists(site / "resources/views/deals/show.blade.php"));
  EXPECT_FALSE(fs::exists(site / "database/seeders/KitSeeder.php"));

  // The same blocking trick with wp-content makes the theme's first directory impossible to
  // create, so the WordPress path also reports a failure.
  const fs::path wp = tmp.path() / "wp";
  fs::create_directories(wp);
  std::ofstream(wp / "wp-content") << "in the way";
  EXPECT_FALSE(engine.ProvisionTemplate("wp-saas", wp.string(), "wp", "wp.test").has_value());
}

TEST(ProvisionLaravelKitTest, UnknownKitFailsWithItsQuotedIdAndWritesNothing) {
  testing::TempDir tmp("marketplace");
  auto engine = NewTemplateEngine(tmp.path().string());
  const fs::path site = tmp.path() / "blog";
  // Neither a non-kit id nor a WordPress id counts as a kit. Quotes inside the id are escaped in
  // the message. For example, say "hi" gives unknown laravel kit "say \"hi\"".
  for (const std::string id : {"lv-blog", "wp-hotel", "say \"hi\""}) {
    auto st = engine.provisionLaravelKit(site.string(), id, "blog", "blog.test");
    ASSERT_FALSE(st.has_value()) << id;
    EXPECT_EQ(
        st.error().message,
        "unknown laravel kit \"" + std::string(id == "say \"hi\"" ? "say \\\"hi\\\"" : id) + "\"");
  }
  // The failed lookups leave no trace on disk: the site directory is never created.
  EXPECT_FALSE(fs::exists(site));
}

}  // namespace
}  // namespace tavrik::marketplace
