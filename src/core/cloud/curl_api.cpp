/*
 * Opens libcurl.so.4 at run time, resolves the functions callers use and initialises the library
 * before handing out the table. load runs once, as the initialiser of a static in curl_api;
 * success and failure are both kept, so a failed load is not tried again.
 */
#include "core/cloud/curl_api.h"

#include "platform/shared_library.h"

namespace kestrova::cloud {

namespace {

platform::LoadedApi<CurlApi> load() {
    platform::LoadedApi<CurlApi> l;
    platform::SharedLibrary lib("libcurl.so.4");
    CurlApi& a = l.api;
    // Kept out of CurlApi because load is its one caller.
    decltype(&::curl_global_init) global_init = nullptr;
    // Unlike &&, &= still evaluates its right side after a failure, so each name is looked up even
    // when an earlier one is absent.
    bool ok = lib.resolve("curl_global_init", global_init);
    ok &= lib.resolve("curl_easy_init", a.easy_init);
    ok &= lib.resolve("curl_easy_setopt", a.easy_setopt);
    ok &= lib.resolve("curl_easy_perform", a.easy_perform);
    ok &= lib.resolve("curl_easy_getinfo", a.easy_getinfo);
    ok &= lib.resolve("curl_easy_cleanup", a.easy_cleanup);
    ok &= lib.resolve("curl_easy_strerror", a.easy_strerror);
    ok &= lib.resolve("curl_slist_append", a.slist_append);
    ok &= lib.resolve("curl_slist_free_all", a.slist_free_all);
    ok &= lib.resolve("curl_share_init", a.share_init);
    ok &= lib.resolve("curl_share_setopt", a.share_setopt);
    ok &= lib.resolve("curl_url", a.url);
    ok &= lib.resolve("curl_url_set", a.url_set);
    ok &= lib.resolve("curl_url_get", a.url_get);
    ok &= lib.resolve("curl_url_cleanup", a.url_cleanup);
    ok &= lib.resolve("curl_free", a.free);
    if (!ok) {
        l.why = lib.error();
        return l;
    }
    // Not thread-safe in curl itself: the once in curl_api is what makes it safe.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        l.why = "libcurl could not be initialised";
        return l;
    }
    // Reached only when each name resolved and curl's global initialisation succeeded.
    l.ok = true;
    return l;
}

}  // namespace

const CurlApi* curl_api(std::string* why) {
    static const platform::LoadedApi<CurlApi> loaded = load();
    return loaded.get(why);
}

}  // namespace kestrova::cloud
