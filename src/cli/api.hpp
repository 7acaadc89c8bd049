#pragma once
// The client's side of the server's HTTP API on 127.0.0.1:48120. `Api` is the seam: the program
// uses HttpApi, unit tests a recorded stand-in.

#include <memory>
#include <string>

#include "core/error.hpp"
#include "domain/json.hpp"

namespace tavrik::cli {

inline constexpr const char* kServerHost = "127.0.0.1";
inline constexpr int kServerPort = 48120;

// The one-line message when nothing answers on the server's address.
std::string notRunningMessage();

struct Answer {
  int status = 0;
  domain::ordered_json body;  // null when the answer was not JSON
};

class Api {
 public:
  virtual ~Api() = default;
  // One request; `body` is sent as JSON when not empty. Errors only when no answer came:
  // notRunningMessage() when the connection was refused, else the transport's reason.
  virtual Result<Answer> Call(const std::string& method, const std::string& path,
                              const std::string& body = "") = 0;

  // Call, with an answer outside 200-299 turned into an error carrying the server's "error"
  // text (or "server answered <status>").
  Result<domain::ordered_json> Request(const std::string& method, const std::string& path,
                                       const std::string& body = "");
};

// Talks HTTP to the server. Long calls (site creation, imports, launches) may take minutes:
// the read time-out is generous. Any thread may use its own instance.
std::unique_ptr<Api> NewHttpApi(std::string host = kServerHost, int port = kServerPort);

// `text` percent-encoded for a query value.
std::string queryValue(std::string_view text);

}  // namespace tavrik::cli
