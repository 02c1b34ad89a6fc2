#pragma once
// libcurl, opened on first use instead of linked.
//
// Linking libcurl brings about thirty more shared libraries into every process (TLS, Kerberos,
// LDAP, SSH, IDN ...): loading and relocating them was most of a scan's fixed cost and a few
// MiB of every process's memory, while only the cloud drives and the update check ever speak
// HTTP. So those callers ask for the library here; the scan, the CLI and the window's start
// never load it.
//
// The first call opens libcurl.so.4 (platform/shared_library.h), resolves the
// functions below and runs curl_global_init once; later calls return the same table. When
// the library is missing or too old, every call returns nullptr and `why` says what failed.
// Thread-safe.

#include <curl/curl.h>

#include <string>

namespace kestrova::cloud {

struct CurlApi {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// The loaded library, or nullptr (with *why, when given, set to the reason).
const CurlApi* curl_api(std::string* why = nullptr);

}  // namespace kestrova::cloud
