#include "http/curl_api.h"

#include <dlfcn.h>

namespace tw {

namespace {

// The run-time name of the library the headers belong to.
constexpr const char* kLibrary = "libcurl.so.4";

template <typename F>
bool bind(void* lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

const CurlApi* load() {
    // Never closed: the handles made from it live until the process ends.
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static CurlApi api;
    CURLcode (*globalInit)(long) = nullptr;
    bool ok = bind(lib, "curl_global_init", globalInit) && bind(lib, "curl_easy_init", api.easyInit) &&
              bind(lib, "curl_easy_cleanup", api.easyCleanup) && bind(lib, "curl_easy_reset", api.easyReset) &&
              bind(lib, "curl_easy_setopt", api.easySetopt) && bind(lib, "curl_easy_perform", api.easyPerform) &&
              bind(lib, "curl_easy_getinfo", api.easyGetinfo) &&
              bind(lib, "curl_slist_append", api.slistAppend) &&
              bind(lib, "curl_slist_free_all", api.slistFreeAll);
    if (!ok || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &api;
}

}  // namespace

const CurlApi* curlApi() {
    static const CurlApi* const api = load();
    return api;
}

}  // namespace tw
