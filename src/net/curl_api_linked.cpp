
/*
 * Fills the function table from the libcurl linked into the program, so setCurlLibrary has nothing
 * to switch.
 */
#include "net/curl_api.hpp"

namespace tavrik::net {

Result<const CurlApi*> curlApi() {
  // The static is built once, so curl_global_init runs a single time.
  static const CurlApi api = [] {
    ::curl_global_init(CURL_GLOBAL_DEFAULT);
    return CurlApi{::curl_easy_init,    ::curl_easy_setopt,    ::curl_easy_perform,
                   ::curl_easy_getinfo, ::curl_easy_cleanup,   ::curl_easy_strerror,
                   ::curl_slist_append, ::curl_slist_free_all, ::curl_version_info};
  }();
  return &api;
}

std::string setCurlLibrary(std::string) { return {}; }

}  // namespace tavrik::net
