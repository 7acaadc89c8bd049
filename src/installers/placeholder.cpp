/*
 * Builds the text of a placeholder entry page from a PlaceholderPage by filling the built-in
 * "installers/placeholder.php" template, and writes such text into a site directory only when no
 * index.php is there. renderPlaceholder turns the items into a JSON array and the marker kind into
 * a CSS radius before passing every page field to the template. writePlaceholderIfMissing takes
 * text that is already rendered, so callers render first and then write.
 */
#include "installers/placeholder.hpp"

#include "installers/common.hpp"
#include "platform/files.hpp"
#include "text/template.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

std::string renderPlaceholder(const PlaceholderPage& page) {
  // An explicit empty array, so a page with no items still hands the template an array and not a
  // null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const auto& item : page.items)
    items.push_back(
        {{"Label", item.label}, {"Value", item.value}, {"PHPVersion", item.phpVersion}});
  // kRound maps to "50%", kSquare to "4px", and kNone to an empty string; for example, marker
  // kSquare gives MarkerRadius "4px".
  const char* radius = page.marker == PlaceholderPage::Marker::kRound    ? "50%"
                       : page.marker == PlaceholderPage::Marker::kSquare ? "4px"
                                                                         : "";
  // Each key here must match a name the template uses; maxWidth goes in as a number, the rest as
  // strings.
  return text::renderBuiltIn("installers/placeholder.php", {{"Comment", page.comment},
                                                            {"MaxWidth", page.maxWidth},
                                                            {"CardBg", page.cardBg},
                                                            {"CardFg", page.cardFg},
                                                            {"CardBorder", page.cardBorder},
                                                            {"MarkerRadius", radius},
                                                            {"MarkerColor", page.markerColor},
                                                            {"Heading", page.heading},
                                                            {"Paragraph", page.paragraph},
                                                            {"BoxBg", page.boxBg},
                                                            {"BoxFg", page.boxFg},
                                                            {"BoxBorder", page.boxBorder},
                                                            {"ValueColor", page.valueColor},
                                                            {"Items", items}});
}

void writePlaceholderIfMissing(const fs::path& dir, std::string_view page) {
  fs::path index = dir / "index.php";
  // An existing index.php is left alone, so a site's own entry page is kept.
  if (files::exists(index)) return;
  writeQuietly(index, page);
}

}  // namespace tavrik::installers
