#include <map>
#include <mutex>
#include <utility>

#include "net/curl_api.hpp"
#include "platform/library.hpp"

namespace tavrik::net {

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

std::mutex mu;
std::string library = kCurlLibrary;     // guarded by mu
std::map<std::string, CurlApi> loaded;  // guarded by mu; entries are never removed

template <class F>
Status bind(const platform::SharedLibrary& lib, const char* symbol, F& fn) {
  auto address = lib.Symbol(symbol);
  if (!address) return fail(address.error());
  fn = reinterpret_cast<F>(*address);
  return {};
}

Result<CurlApi> load(const std::string& name) {
  auto lib = platform::SharedLibrary::Open(name);
  if (!lib) return fail(lib.error());
  CurlApi api{};
  decltype(&::curl_global_init) global_init = nullptr;
  for (Status st :
       {bind(*lib, "curl_global_init", global_init), bind(*lib, "curl_easy_init", api.easy_init),
        bind(*lib, "curl_easy_setopt", api.easy_setopt),
        bind(*lib, "curl_easy_perform", api.easy_perform),
        bind(*lib, "curl_easy_getinfo", api.easy_getinfo),
        bind(*lib, "curl_easy_cleanup", api.easy_cleanup),
        bind(*lib, "curl_easy_strerror", api.easy_strerror),
        bind(*lib, "curl_slist_append", api.slist_append),
        bind(*lib, "curl_slist_free_all", api.slist_free_all)})
    if (!st) return fail(st.error());
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return fail("cannot load " + name + ": initialisation failed: " + api.easy_strerror(rc));
  return api;
}

}  // namespace

Result<const CurlApi*> curlApi() {
  std::lock_guard lock(mu);
  if (auto it = loaded.find(library); it != loaded.end()) return &it->second;
  auto api = load(library);
  if (!api) return fail(api.error());
  return &loaded.emplace(library, *api).first->second;
}

std::string setCurlLibrary(std::string name) {
  std::lock_guard lock(mu);
  return std::exchange(library, std::move(name));
}

}  // namespace tavrik::net
