#pragma once
// Moving a WordPress site's database to another address: every occurrence of the old address in
// a SQL dump becomes the new one, and PHP serialized strings that hold it get their byte counts
// ("s:<n>:") made right, so that WordPress can still read its options and metadata.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::app {

// One line of a dump as the dump program writes it (string values quoted and escaped for SQL:
// a backslash before each quote, backslash and control character) with `from` replaced by `to`.
// A serialized string s:<n>:\"...\"; whose body holds `from` gets the count of its new body's
// bytes, escapes counted as the one byte they stand for. `from` must need no escaping itself
// (an address such as "//shop.test").
std::string rewriteDumpLine(std::string_view line, std::string_view from, std::string_view to);

// Rewrites the dump `in` into `out` line by line, never holding more than one line. Errors:
// "read <in>: <why>", "write <out>: <why>".
Status rewriteDumpFile(const std::filesystem::path& in, const std::filesystem::path& out,
                       std::string_view from, std::string_view to);

}  // namespace tavrik::app
