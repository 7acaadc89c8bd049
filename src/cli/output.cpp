/*
 * Formats the client's terminal output. renderTable measures cells with displayWidth, so multibyte
 * UTF-8 text still aligns. paint adds ANSI escapes only when colour is on. progressBar passes its
 * message through oneLine so the bar stays on a single line. Each function depends only on its
 * arguments.
 */
#include "cli/output.hpp"

#include <algorithm>
#include <cstdio>

namespace tavrik::cli {

size_t displayWidth(std::string_view text) {
  size_t n = 0;
  // Counts every byte that is not of the form 10xxxxxx; "é" is two bytes but adds 1.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;  // continuation bytes do not start a character
  return n;
}

std::string paint(std::string_view text, std::string_view code, bool color) {
  if (!color) return std::string(text);
  // Code 0 resets all attributes, so the colour ends with the text.
  return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}

std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows, bool color) {
  // Column count follows the header; `measure` and `line` both ignore cells past it.
  std::vector<size_t> widths(header.size(), 0);
  auto measure = [&widths](const std::vector<std::string>& row) {
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], displayWidth(row[c]));
  };
  measure(header);
  for (const auto& r : rows) measure(r);
  auto line = [&widths](const std::vector<std::string>& row, bool bold, bool color) {
    std::string out;
    for (size_t c = 0; c < widths.size(); ++c) {
      const std::string cell = c < row.size() ? row[c] : "";
      out += bold ? paint(cell, "1", color) : cell;
      // Padding uses the unpainted cell's width, so the escape codes of a bold header do not shift
      // the columns; the last column gets no padding. With width 9, "café" gets 9 - 4 + 2 = 7
      // spaces.
      if (c + 1 < widths.size()) out += std::string(widths[c] - displayWidth(cell) + 2, ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::string out = line(header, true, color);
  for (const auto& r : rows) out += line(r, false, color);
  return out;
}

std::string progressBar(int percent, std::string_view message, int width) {
  percent = std::clamp(percent, 0, 100);
  // Integer division rounds down: 45 * 10 / 100 = 4 filled cells.
  const int filled = percent * width / 100;
  char pct[8];
  // "%3d" pads to three places, so "  0%", " 45%" and "100%" keep the same width.
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  std::string out = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] " + pct;
  if (!message.empty()) out += " " + oneLine(message);
  return out;
}

std::string formatUptime(int64_t seconds) {
  if (seconds <= 0) return "-";
  // Only the largest nonzero unit and the next one are shown: 725 gives m = 12, s = 5, so "12m
  // 5s"; 3h 4m 9s drops the seconds.
  const int64_t d = seconds / 86400, h = seconds % 86400 / 3600, m = seconds % 3600 / 60,
                s = seconds % 60;
  if (d > 0) return std::to_string(d) + "d " + std::to_string(h) + "h";
  if (h > 0) return std::to_string(h) + "h " + std::to_string(m) + "m";
  if (m > 0) return std::to_string(m) + "m " + std::to_string(s) + "s";
  return std::to_string(s) + "s";
}

std::string formatMemory(double megabytes) {
  if (megabytes <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", megabytes);
  return buf;
}

std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace tavrik::cli
