#pragma once
// The libcurl functions the client calls, reached through a table so that the daemon can start
// without libcurl and the twenty-odd libraries it pulls in, and load it on the first download.
// Where the build links libcurl itself, the table holds the linked functions.

#include <curl/curl.h>

#include <string>

#include "core/error.hpp"

namespace tavrik::net {

struct CurlApi {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
};

// The table, with libcurl's global initialisation done. A library that cannot be loaded is
// "cannot load <library>: <reason>", and is tried again on the next call (it may have been
// installed since). Safe to call from any thread; the table lives as long as the process.
Result<const CurlApi*> curlApi();

// Sets the library that later calls of curlApi() load, for tests, and returns the previous one.
// The default is Debian's libcurl built on OpenSSL, the same OpenSSL whose context the client
// configures. No effect where libcurl is linked.
std::string setCurlLibrary(std::string name);

}  // namespace tavrik::net
