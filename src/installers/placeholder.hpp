#pragma once
// The placeholder entry pages that installers write when a framework's own files are not there.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::installers {

// A placeholder entry page: a PHP file that echoes a small card naming the framework.
struct PlaceholderItem {
  std::string label;        // "Domain:"
  std::string value;        // shown as written (PHP-escaped, not HTML-escaped)
  bool phpVersion = false;  // shows the running PHP version instead of value
};
struct PlaceholderPage {
  std::string comment;  // the documentation comment
  std::string cardBg, cardFg, cardBorder;
  int maxWidth = 680;
  enum class Marker { kRound, kSquare, kNone } marker = Marker::kRound;
  std::string markerColor;
  std::string heading;
  std::string paragraph;  // text before the bold "Tavrik Server"
  std::string boxBg, boxFg, boxBorder;
  std::string valueColor = "#fff";
  std::vector<PlaceholderItem> items;
};
std::string renderPlaceholder(const PlaceholderPage& page);
// Writes dir/index.php unless an index.php is already there, so a site's own entry page is never
// replaced; failures ignored.
void writePlaceholderIfMissing(const std::filesystem::path& dir, std::string_view page);

}  // namespace tavrik::installers
