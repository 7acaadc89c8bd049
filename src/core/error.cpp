/*
 * Builds Error values. wrap moves the cause into a shared, immutable node, so copies of the outer
 * error share one chain, and the outer message already contains the cause's text.
 */
#include "core/error.hpp"

namespace tavrik {

Error makeError(std::string message) { return Error{std::move(message), nullptr}; }

Error wrap(std::string_view prefix, Error cause) {
  Error e;
  e.message = std::string(prefix) + cause.message;
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace tavrik
