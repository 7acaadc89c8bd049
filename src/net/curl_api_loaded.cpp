/*
 * Loads libcurl on first use through a LazyLibrary and binds each function of the table by name,
 * failing with the first missing symbol or a failed global initialisation.
 */
#include "net/curl_api.hpp"
#include "platform/library.hpp"

namespace tavrik::net {

namespace {

// Symbols are looked up in the listed order, and the first missing one ends the bind with its
// error; curl_global_init is bound only to be run here.
Result<CurlApi> bind(const platform::SharedLibrary& lib) {
  CurlApi api{};
  decltype(&::curl_global_init) global_init = nullptr;
  for (Status st : {lib.Function("curl_global_init", global_init),
                    lib.Function("curl_easy_init", api.easy_init),
                    lib.Function("curl_easy_setopt", api.easy_setopt),
                    lib.Function("curl_easy_perform", api.easy_perform),
                    lib.Function("curl_easy_getinfo", api.easy_getinfo),
                    lib.Function("curl_easy_cleanup", api.easy_cleanup),
                    lib.Function("curl_easy_strerror", api.easy_strerror),
                    lib.Function("curl_slist_append", api.slist_append),
                    lib.Function("curl_slist_free_all", api.slist_free_all),
                    lib.Function("curl_version_info", api.version_info)})
    if (!st) return fail(st.error());
  // Initialisation runs only after every symbol is found; its failure names the library and gives
  // curl's text.
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail("cannot load " + lib.name() + ": initialisation failed: " + api.easy_strerror(rc));
  return api;
}

platform::LazyLibrary<CurlApi>& libcurl() {
  // "libcurl.so.4" is the default name, and setCurlLibrary replaces it through Use.
  static platform::LazyLibrary<CurlApi> lib("libcurl.so.4", bind);
  return lib;
}

}  // namespace

Result<const CurlApi*> curlApi() { return libcurl().Get(); }

std::string setCurlLibrary(std::string name) { return libcurl().Use(std::move(name)); }

}  // namespace tavrik::net
