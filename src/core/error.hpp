#pragma once
// Errors as values. Nothing throws across a package border: exceptions of std::filesystem,
// nlohmann::json and the like are caught where they arise and become an Error.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tavrik {

struct Error {
  std::string message;                 // the whole text, cause included
  std::shared_ptr<const Error> cause;  // what it wraps, if anything
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// An error with no cause.
Error makeError(std::string message);
// "prefix" + cause.message, keeping the cause.
Error wrap(std::string_view prefix, Error cause);

// Shorthands for returning failures: `return fail("bad")` / `return fail(wrap(...))`.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(makeError(std::move(message)));
}
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace tavrik
