#include "installers/placeholder.hpp"

#include "installers/common.hpp"
#include "platform/files.hpp"
#include "text/escape.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

std::string renderPlaceholder(const PlaceholderPage& page) {
  std::string out = "<?php\n/**\n * " + page.comment + "\n */\n";
  auto echo = [&](const std::string& html) { out += "echo '" + html + "';\n"; };
  echo("<div style=\"font-family: system-ui, -apple-system, Segoe UI, sans-serif; max-width: " +
       std::to_string(page.maxWidth) + "px; margin: 50px auto; padding: 32px; background: " +
       page.cardBg + "; color: " + page.cardFg +
       "; border-radius: 16px; box-shadow: 0 10px 30px rgba(0,0,0,0.25); border: 1px solid " +
       page.cardBorder + ";\">");
  std::string heading = text::phpSingleQuotedBody(page.heading);
  if (page.marker == PlaceholderPage::Marker::kNone) {
    echo("<h1 style=\"margin: 0 0 12px 0;\">" + heading + "</h1>");
  } else {
    std::string radius = page.marker == PlaceholderPage::Marker::kRound ? "50%" : "4px";
    echo("<div style=\"display: flex; align-items: center; gap: 12px;\">");
    echo("<div style=\"width: 16px; height: 16px; border-radius: " + radius +
         "; background: " + page.markerColor + ";\"></div>");
    echo("<h1 style=\"margin: 0;\">" + heading + "</h1>");
    echo("</div>");
  }
  echo("<p>" + text::phpSingleQuotedBody(page.paragraph) + " <strong>Tavrik Server</strong>.</p>");
  echo("<div style=\"font-family: ui-monospace, Consolas, monospace; background: " + page.boxBg +
       "; color: " + page.boxFg + "; padding: 18px; border-radius: 10px; border: 1px solid " +
       page.boxBorder + ";\">");
  for (const auto& item : page.items) {
    std::string head = "• " + text::phpSingleQuotedBody(item.label) +
                       " <span style=\"color: " + page.valueColor + ";\">";
    if (item.phpVersion) {
      out += "echo '" + head + "' . phpversion() . '</span><br>';\n";
    } else {
      echo(head + text::phpSingleQuotedBody(item.value) + "</span><br>");
    }
  }
  echo("</div>");
  echo("</div>");
  return out;
}

void writePlaceholderIfMissing(const fs::path& dir, std::string_view page) {
  fs::path index = dir / "index.php";
  if (files::exists(index)) return;
  writeQuietly(index, page);
}

}  // namespace tavrik::installers
