#pragma once
// Random values from the system's secure source, and their text forms.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::random {

// n bytes from the secure source; fails only when that source does ("secure random source
// failed").
Result<std::string> bytes(size_t n);
// n random bytes as lower-case hexadecimal (2n characters).
Result<std::string> hex(size_t n);

// Standard base64 of `data`, with or without the "=" padding.
std::string base64(std::string_view data, bool pad);
// Lower-case hexadecimal of `data`.
std::string toHex(std::string_view data);

}  // namespace tavrik::random
