// The template catalogue and the dispatch of a template id to its generator.

#include "marketplace/engine.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "marketplace/kit.hpp"
#include "marketplace/theme.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace tavrik::marketplace {

namespace fs = std::filesystem;

// Turns a catalogue entry into JSON with lowercase keys in a fixed order.
domain::ordered_json toJson(const ProjectTemplate& t) {
  return {{"id", t.ID},
          {"name", t.Name},
          {"description", t.Description},
          {"framework", t.Framework},
          {"category", t.Category},
          {"icon", t.Icon},
          {"tags", t.Tags},
          {"features", t.Features}};
}

TemplateEngine NewTemplateEngine(std::string baseDir) { return TemplateEngine(std::move(baseDir)); }

// The catalogue is built fresh on each call: three WordPress themes and three Laravel kits. Each
// entry gives its fields by position in ProjectTemplate's declaration order.
std::vector<ProjectTemplate> TemplateEngine::ListTemplates() const {
  return {
      {"wp-restaurant",
       "Gourmet Bistro & Cafe",
       "High-converting restaurant website with visual menu and table bookings.",
       "wordpress",
       "WordPress",
       "utensils",
       {"Food", "Booking", "Menu"},
       {"Online Table Booking", "Visual Food Menu", "Chef Specials"}},
      {"wp-hotel",
       "Grand Resort & Boutique Hotel",
       "Luxury accommodation showcase featuring room suites and bookings.",
       "wordpress",
       "WordPress",
       "hotel",
       {"Hotel", "Tourism", "Booking"},
       {"Room Suites Directory", "Availability Checker", "Instant Booking"}},
      {"wp-saas",
       "Tech SaaS & Agency Hub",
       "Modern software showcase with feature comparison and pricing tables.",
       "wordpress",
       "WordPress",
       "sparkles",
       {"SaaS", "Tech", "Pricing"},
       {"Feature Grid", "Interactive Pricing", "Lead Capture"}},
      {"lv-crm",
       "Enterprise CRM Dashboard",
       "Customer relationship manager with deal tracking and analytics.",
       "laravel",
       "Laravel",
       "users",
       {"Laravel 11", "CRM", "Leads"},
       {"Kanban Pipeline", "Activity Timeline", "Revenue Charts"}},
      {"lv-inventory",
       "ERP & Warehouse Inventory",
       "Real-time stock manager, supplier tracking, and purchase orders.",
       "laravel",
       "Laravel",
       "boxes",
       {"Laravel 11", "ERP", "Inventory"},
       {"Stock Movement Logs", "Low-Stock Alerts", "Invoice Generation"}},
      {"lv-pos",
       "Retail Point of Sale (POS)",
       "Cashier POS interface with product catalog and receipt printing.",
       "laravel",
       "Laravel",
       "shopping-cart",
       {"Laravel 11", "POS", "Retail"},
       {"Instant Search", "Split Payments", "Daily Cash Flow"}},
  };
}

// The site directory is created before dispatch, and its result is dropped.
Status TemplateEngine::ProvisionTemplate(const std::string& id, const std::string& siteDir,
                                         const std::string& siteName,
                                         const std::string& domain) const {
  // Not reported: the generators create their own folders and report those failures.
  (void)files::makeDirs(platform::utf8ToPath(siteDir));
  // These ids and the three below are the six in ListTemplates. Any other id returns success after
  // creating only the site directory.
  if (id == "lv-crm" || id == "lv-inventory" || id == "lv-pos")
    return provisionLaravelKit(siteDir, id, siteName, domain);
  if (id == "wp-restaurant" || id == "wp-hotel" || id == "wp-saas")
    return provisionWPTheme(siteDir, id, siteName);
  return {};
}

Status TemplateEngine::provisionWPTheme(const std::string& siteDir, const std::string& id,
                                        const std::string& siteName) const {
  // The theme data comes from the id and the site name; its Slug names the folder
  // siteDir/wp-content/themes/<Slug>.
  const NicheThemeData data = buildNicheThemeData(id, siteName);
  const domain::ordered_json json = toJson(data);
  const fs::path themeDir = platform::utf8ToPath(siteDir) / "wp-content" / "themes" / data.Slug;
  for (const auto& file : themeFiles()) {
    auto source = text::embedded("marketplace/theme/" + file);
    if (!source) return fail(source.error());
    if (auto st = renderTemplateFile(themeDir / file, *source, json); !st) return st;
  }
  return {};
}

Status TemplateEngine::provisionLaravelKit(const std::string& siteDir, const std::string& kitId,
                                           const std::string& siteName,
                                           const std::string& domain) const {
  const auto& kits = laravelKits();
  auto kit = kits.find(kitId);
  // An id missing from laravelKits fails; the {:?} format quotes the id in the message.
  if (kit == kits.end()) return fail(fmt::format("unknown laravel kit {:?}", kitId));
  auto list = kitFiles(kit->second);
  if (!list) return fail(list.error());
  // Every file of the kit is filled from the same site name, domain and kit accent.
  const KitVars vars{siteName, domain, kit->second.Accent};
  for (const auto& [rel, text] : *list) {
    // Each relative path is converted from UTF-8 and placed under the site directory. Its parent
    // folders are created per file, and the first failed folder or write stops the kit partway.
    const fs::path path = platform::utf8ToPath(siteDir) / platform::utf8ToPath(rel);
    if (auto st = files::makeDirs(path.parent_path()); !st) return st;
    if (auto st = files::writeFile(path, applyVars(text, vars)); !st) return st;
  }
  return {};
}

}  // namespace tavrik::marketplace
