#pragma once
// HTTPS client on libcurl, used for the framework archive downloads and other fetches of files
// that become code on this machine.
//
// Only https addresses are fetched, redirects included; certificates and host names are always
// verified against the system's trust store. An extra bundle of trusted certificates (for a
// private or test authority) can be added with the setting TAVRIK_CA_BUNDLE or per request; it
// adds to the system's store and never turns verification off.
//
// Every function is safe to call from any thread; each call uses its own curl handle.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tavrik::net {

struct Request {
  std::string url;
  // Sent on the first request and on every redirected one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::seconds timeout{300};  // overall, from connect to the last byte
  long maxRedirects = 10;             // -1: no limit (only the time-out ends a redirect loop)
  std::string caFile;                 // extra trusted certificates (PEM); empty: TAVRIK_CA_BUNDLE
};

// What the final answer (after redirects) said before its body.
struct ResponseHead {
  long status = 0;
  std::string statusText;      // "404 Not Found"
  int64_t contentLength = -1;  // the declared length, -1 when none was declared
};

struct Response {
  ResponseHead head;
  std::string body;
};

// Receives the body of the final answer. Begin is called once, before any Write (also for an
// empty body); an error from either aborts the transfer and is returned by Fetch unchanged.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status Begin(const ResponseHead& head) = 0;
  virtual Status Write(std::string_view chunk) = 0;
};

// Refuses an address that is not https: "refusing non-https address \"<url>\"".
Status checkHTTPS(std::string_view url);

// Fetches req.url and streams the final answer's body into sink. Transport failures (refused
// connection, time-out, certificate rejected, too many redirects) come back as errors with
// curl's text; any status code is a successful fetch (the sink sees it in Begin).
Result<ResponseHead> Fetch(const Request& req, BodySink& sink);

// Fetches into memory; for small answers only.
Result<Response> Get(const Request& req);

// Called after each chunk written: bytes so far and the declared total (-1 when none).
using ProgressCallback = std::function<void(int64_t written, int64_t total)>;

// Downloads into dest using "<dest>.tmp" in the same directory: when the answer is 200 its body is
// streamed into the temporary file (created or truncated, mode 0666 before the umask), which is
// renamed onto dest once complete (a failed rename is not reported). Any other status creates no
// file and is returned in the head for the caller to word. A failed copy removes the temporary
// file and returns the error; a temporary file that cannot be opened is "open <path>: <reason>".
Result<ResponseHead> DownloadToFile(const Request& req, const std::filesystem::path& dest,
                                    const ProgressCallback& progress = {});

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
std::string reasonPhrase(long status);

}  // namespace tavrik::net
