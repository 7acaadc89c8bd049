/*
 * Runs HTTPS fetches through a table of libcurl functions and streams each answer's body into a
 * BodySink. Fetch sets up one curl handle per call. It points the header, body and TLS callbacks
 * at a Transfer on its stack, which carries the sink, the latest status-line reason and the first
 * sink error. It then turns curl's result and that error into a ResponseHead or a failure. Get
 * collects the body in a string through StringSink, and DownloadToFile writes it through FileSink
 * into "<dest>.tmp" before renaming that file onto dest.
 */
#include "net/client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/strings.hpp"
#include "net/curl_api.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tavrik::net {

namespace fs = std::filesystem;

namespace {

// Per-call state that Fetch and the curl callbacks share through the user pointer; it lives on
// Fetch's stack, so it is valid only during easy_perform and the result handling after it.
struct Transfer {
  const CurlApi* api = nullptr;
  BodySink* sink = nullptr;
  CURL* curl = nullptr;
  bool begun = false;
  // Reason text from the last "HTTP/" line seen; it is empty when that line had none, and head()
  // then falls back to reasonPhrase.
  std::string statusLineReason;
  // First error returned by the sink; Fetch reports it ahead of curl's own code, since a refused
  // chunk makes curl fail too.
  std::optional<Error> sinkError;
  // Extra PEM bundle; when it is empty no SSL context callback is installed.
  std::string caFile;

  // Reads the status and declared length from the handle as they stand now; curl gives -1 for an
  // undeclared length, which leaves contentLength at -1. Example: 404 with no reason in its status
  // line gives "404 Not Found", and 418 with none gives just "418".
  ResponseHead head() const {
    ResponseHead h;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &h.status);
    curl_off_t len = -1;
    if (api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
      h.contentLength = static_cast<int64_t>(len);
    std::string reason = statusLineReason.empty() ? reasonPhrase(h.status) : statusLineReason;
    h.statusText = std::to_string(h.status);
    if (!reason.empty()) h.statusText += " " + reason;
    return h;
  }

  bool begin() {
    // begun is set before Begin is called, so Begin runs at most once, even when it fails and
    // onBody or Fetch calls begin() again.
    if (begun) return true;
    begun = true;
    if (auto st = sink->Begin(head()); !st) {
      sinkError = st.error();
      return false;
    }
    return true;
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Clearing first matters for a line like "HTTP/2 200\r\n": there is no second space, the reason
  // stays empty, and the phrase comes from reasonPhrase rather than from an earlier answer's line.
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n": keep the reason of the latest status line.
    t->statusLineReason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      auto sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->statusLineReason = strings::trim(line.substr(sp2 + 1));
    }
  }
  // Returning anything other than the full size would make curl abort the transfer.
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // A return short of size * n, here 0, makes curl stop with a write error; the stored sinkError
  // is what Fetch then reports.
  if (!t->begin()) return 0;
  if (auto st = t->sink->Write(std::string_view(data, size * n)); !st) {
    t->sinkError = st.error();
    return 0;
  }
  return size * n;
}

// Adds the extra bundle to the store that curl has already filled with the system's anchors.
CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
  // X509_STORE_load_file returns 1 on success; failing here fails the handshake, and Fetch appends
  // the file name to that error.
  auto* t = static_cast<Transfer*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (store == nullptr || X509_STORE_load_file(store, t->caFile.c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Appends every chunk to the caller's string whatever the status, so Get returns the body of a 404
// as well as of a 200.
class StringSink : public BodySink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  Status Begin(const ResponseHead&) override { return {}; }
  Status Write(std::string_view chunk) override {
    out_->append(chunk);
    return {};
  }

 private:
  std::string* out_;
};

// Opens the temporary file only for a 200 answer, so other answers leave nothing behind.
class FileSink : public BodySink {
 public:
  // progress is kept by reference, so the callback must outlive the sink, as DownloadToFile's
  // parameter does.
  FileSink(fs::path tmp, const ProgressCallback& progress)
      : tmp_(std::move(tmp)), progress_(progress) {}
  // Closes a file that is still open and drops any close error; DownloadToFile calls close itself
  // first so that it can see that error.
  ~FileSink() override { close(); }

  Status Begin(const ResponseHead& head) override {
    head_ = head;
    // Other statuses leave file_ null, which makes Write drop their body and DownloadToFile skip
    // the rename.
    if (head.status != 200) return {};
    // "w+b": read and write, created or truncated, mode 0666 before the umask.
    file_ = files::openStream(tmp_, "w+b");
    if (file_ == nullptr)
      return fail("open " + platform::pathToUtf8(tmp_) + ": " + files::errnoText(errno));
    return {};
  }

  Status Write(std::string_view chunk) override {
    if (file_ == nullptr) return {};  // body of an answer we do not keep
    size_t put = std::fwrite(chunk.data(), 1, chunk.size(), file_);
    // Counted before the short-write check, so written_ includes the bytes that did reach the
    // stream.
    written_ += static_cast<int64_t>(put);
    if (put != chunk.size())
      return fail("write " + platform::pathToUtf8(tmp_) + ": " + files::errnoText(errno));
    // Example: a 307200-byte body with that Content-Length reports (n, 307200) after each chunk
    // and ends with (307200, 307200).
    if (progress_) progress_(written_, head_.contentLength);
    return {};
  }

  bool opened() const { return file_ != nullptr; }

  // file_ is cleared before the result is checked, so a second call returns success at once. A
  // failing fclose is reported as "write", since buffered bytes are flushed there.
  Status close() {
    if (file_ == nullptr) return {};
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0)
      return fail("write " + platform::pathToUtf8(tmp_) + ": " + files::errnoText(errno));
    return {};
  }

 private:
  fs::path tmp_;
  const ProgressCallback& progress_;
  ResponseHead head_;
  std::FILE* file_ = nullptr;
  int64_t written_ = 0;
};

}  // namespace

Status checkHTTPS(std::string_view url) {
  if (!strings::hasPrefix(strings::toLower(url), "https://"))
    return fail("refusing non-https address \"" + std::string(url) + "\"");
  return {};
}

Result<ResponseHead> Fetch(const Request& req, BodySink& sink) {
  // Checked before libcurl is loaded, so a plain-http address is refused even where the library is
  // missing.
  if (auto st = checkHTTPS(req.url); !st) return fail(st.error());
  auto api = curlApi();
  if (!api) return fail(wrap("get " + req.url + ": ", api.error()));
  const CurlApi& c = **api;
  CURL* curl = c.easy_init();
  if (curl == nullptr) return fail("get " + req.url + ": cannot create a curl handle");

  Transfer t;
  t.api = &c;
  t.sink = &sink;
  t.curl = curl;
  // The request's file wins; the setting is read only when that file is empty, and with both empty
  // no extra bundle is loaded.
  t.caFile = req.caFile.empty() ? platform::environmentValue("TAVRIK_CA_BUNDLE") : req.caFile;

  curl_slist* headers = nullptr;
  // Each pair becomes one "Name: value" line in the list handed to CURLOPT_HTTPHEADER.
  for (const auto& [name, value] : req.headers)
    headers = c.slist_append(headers, (name + ": " + value).c_str());

  char errbuf[CURL_ERROR_SIZE] = {0};
  c.easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  // These two options keep https as the only protocol for the address and for any redirect target,
  // so a redirect to http fails the transfer.
  c.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  c.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Example: 3 allows the first request plus three redirects; a fourth redirect fails the fetch.
  c.easy_setopt(curl, CURLOPT_MAXREDIRS, req.maxRedirects);
  // Converts whole seconds to milliseconds: the default 300 becomes 300000.
  c.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count() * 1000));
  c.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's certificate store where the platform keeps one (Windows); elsewhere libcurl's
  // bundle. TAVRIK_CA_BUNDLE and the request's file add to it.
  c.easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  c.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  if (headers != nullptr) c.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  c.easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  c.easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  c.easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  c.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  if (!t.caFile.empty()) {
    c.easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    c.easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &t);
  }

  CURLcode rc = c.easy_perform(curl);
  Result<ResponseHead> result;
  // The sink's error comes first: its refusal also turns rc into a write error, whose text would
  // hide the cause.
  if (t.sinkError) {
    result = fail(*t.sinkError);
  } else if (rc != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : c.easy_strerror(rc);
    if (rc == CURLE_SSL_CACERT_BADFILE && !t.caFile.empty()) why += " (" + t.caFile + ")";
    result = fail("get " + req.url + ": " + why);
  } else if (!t.begin()) {  // an empty body: the sink still sees the head
    result = fail(*t.sinkError);
  } else {
    result = t.head();
  }
  // Runs on every outcome once the handle exists; freeing a null list does nothing.
  c.slist_free_all(headers);
  c.easy_cleanup(curl);
  return result;
}

Result<Response> Get(const Request& req) {
  Response resp;
  StringSink sink(&resp.body);
  auto head = Fetch(req, sink);
  if (!head) return fail(head.error());
  resp.head = *head;
  return resp;
}

Result<ResponseHead> DownloadToFile(const Request& req, const fs::path& dest,
                                    const ProgressCallback& progress) {
  // Example: dest "/d/f.zip" gives "/d/f.zip.tmp" in the same directory.
  fs::path tmp = dest;
  tmp += ".tmp";
  FileSink sink(tmp, progress);
  auto head = Fetch(req, sink);
  // Read before close(), which clears the stream and would make opened() false.
  bool opened = sink.opened();
  Status closed = sink.close();
  std::error_code ec;
  if (!head || !closed) {
    if (opened) fs::remove(tmp, ec);
    // A fetch error wins over a close error; when the fetch succeeded, only the close can have
    // failed.
    return fail(head ? closed.error() : head.error());
  }
  // Not opened means a non-200 answer, so nothing is renamed; ec takes a failed rename without
  // reporting it.
  if (opened) fs::rename(tmp, dest, ec);
  return head;
}

// Only the listed codes have a phrase; any other gives "", and head() then shows the number alone.
std::string reasonPhrase(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace tavrik::net
