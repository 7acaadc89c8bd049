#pragma once
// How the client shows things: aligned tables, the progress bar, durations and sizes, and the
// colours it uses on a terminal. Pure functions of their input.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::cli {

// Rows under a header, each column as wide as its widest cell (in characters, not bytes),
// separated by two spaces, trailing blanks trimmed; every line ends with a line feed. With
// `color`, the header is bold.
std::string renderTable(const std::vector<std::string>& header,
                        const std::vector<std::vector<std::string>>& rows, bool color = false);

// "[##########----------]  50% message": `width` cells of bar, the percent clamped to 0-100.
std::string progressBar(int percent, std::string_view message, int width = 30);

// "45s", "12m 5s", "3h 4m", "2d 1h"; "-" for zero or less.
std::string formatUptime(int64_t seconds);
// "12.5 MB"; "-" for zero.
std::string formatMemory(double megabytes);

// The number of characters (UTF-8 code points) in `text`.
size_t displayWidth(std::string_view text);

// `text` wrapped in the ANSI colour `code` ("1" bold, "31" red, "32" green, "33" yellow, "2"
// dim) when `color`, else unchanged.
std::string paint(std::string_view text, std::string_view code, bool color);

// `text` on one line: line breaks and tabs become spaces, so an error is always one line.
std::string oneLine(std::string_view text);

}  // namespace tavrik::cli
