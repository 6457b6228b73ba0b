// libcurl, loaded on the first web request rather than at program start.
//
// Linking libcurl in makes every start of either front end load its whole
// dependency chain (a second TLS library, GSSAPI, LDAP, SSH, IDN...), some
// ten milliseconds of dynamic linking that a session which never makes a web
// request does not need. The functions used are looked up once, by name.
//
// Thread safety: curlApi() may be called from any thread; the first call
// loads the library and runs curl_global_init, later calls return the same
// table.
#pragma once

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace tw {

struct CurlApi {
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    void (*easyReset)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyPerform)(CURL*);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

/// The library's functions, or null when it cannot be loaded (or lacks one
/// of them, or fails to initialise); every web request then fails.
const CurlApi* curlApi();

}  // namespace tw
