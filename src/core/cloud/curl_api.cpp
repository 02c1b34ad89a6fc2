#include "core/cloud/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace kestrova::cloud {

namespace {

struct Loaded {
    CurlApi api{};
    bool ok = false;
    std::string why;
};

template <typename F>
bool resolve(void* lib, const char* name, F& out, std::string& why) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out && why.empty()) why = std::string("libcurl lacks ") + name + " (too old?)";
    return out != nullptr;
}

Loaded load() {
    Loaded l;
    // Never closed: handles and callbacks may outlive any owner we could give it.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        l.why = std::string("libcurl could not be loaded: ") + (e ? e : "libcurl.so.4 not found");
        return l;
    }
    CurlApi& a = l.api;
    decltype(&::curl_global_init) global_init = nullptr;
    bool ok = resolve(lib, "curl_global_init", global_init, l.why);
    ok &= resolve(lib, "curl_easy_init", a.easy_init, l.why);
    ok &= resolve(lib, "curl_easy_setopt", a.easy_setopt, l.why);
    ok &= resolve(lib, "curl_easy_perform", a.easy_perform, l.why);
    ok &= resolve(lib, "curl_easy_getinfo", a.easy_getinfo, l.why);
    ok &= resolve(lib, "curl_easy_cleanup", a.easy_cleanup, l.why);
    ok &= resolve(lib, "curl_easy_strerror", a.easy_strerror, l.why);
    ok &= resolve(lib, "curl_slist_append", a.slist_append, l.why);
    ok &= resolve(lib, "curl_slist_free_all", a.slist_free_all, l.why);
    ok &= resolve(lib, "curl_share_init", a.share_init, l.why);
    ok &= resolve(lib, "curl_share_setopt", a.share_setopt, l.why);
    ok &= resolve(lib, "curl_url", a.url, l.why);
    ok &= resolve(lib, "curl_url_set", a.url_set, l.why);
    ok &= resolve(lib, "curl_url_get", a.url_get, l.why);
    ok &= resolve(lib, "curl_url_cleanup", a.url_cleanup, l.why);
    ok &= resolve(lib, "curl_free", a.free, l.why);
    if (!ok) return l;
    // Not thread-safe in curl itself: the once below is what makes it safe.
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        l.why = "libcurl could not be initialised";
        return l;
    }
    l.ok = true;
    return l;
}

}  // namespace

const CurlApi* curl_api(std::string* why) {
    static const Loaded loaded = load();  // thread-safe once
    if (!loaded.ok) {
        if (why) *why = loaded.why;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace kestrova::cloud
