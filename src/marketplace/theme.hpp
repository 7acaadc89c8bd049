#pragma once
// The WordPress niche themes: the texts of each niche and the ten theme files rendered from
// them. Field values go into the files as they stand (the niche texts are fixed and HTML-safe
// in place); the site name is kept in the record but no file prints it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/json.hpp"

namespace tavrik::marketplace {

struct WPItem {
  std::string Name;
  std::string Desc;
  std::string Price;
  std::string Title;
};

struct NicheThemeData {
  std::string Slug;
  std::string SiteName;
  std::string Display;
  std::string AccentText, AccentBg, AccentBorder;
  std::string HeroKicker, Tagline, HeroSub;
  std::string AboutTitle, AboutBody;
  std::string ShowcaseTitle, ShowcaseSub, ShowcaseLabel;
  std::vector<WPItem> Items;
  std::string HoursTitle, HoursLine1, HoursLine2, HoursLine3;
  std::string CTATitle, CTASub, CTABtn;
  std::string NavOne, NavTwo, FirstHref, SecondHref;
};

// Field names as keys, the items as a list of objects.
domain::ordered_json toJson(const NicheThemeData& d);

// The common defaults, the slug "tavrik-" + id without a leading "wp-", and the niche's texts
// for the three niche ids; any other id gets a generic record named after it.
NicheThemeData buildNicheThemeData(std::string_view id, const std::string& siteName);
void applyRestaurantNiche(NicheThemeData& d);
void applyHotelNiche(NicheThemeData& d);
void applySaasNiche(NicheThemeData& d);

// The ten files of a theme, by file name (each has its template "theme/<name>.tmpl").
const std::vector<std::string>& themeFiles();

// Renders `templateText` (named after the file's base name) with `data` and writes it to
// `path`, creating its folder. Returns the first failure as it is.
Status renderTemplateFile(const std::filesystem::path& path, std::string_view templateText,
                          const domain::ordered_json& data);

}  // namespace tavrik::marketplace
