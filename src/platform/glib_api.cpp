/*
 * Fills two tables of function pointers at run time, each by its own loader behind its own
 * accessor, so failing to load one library leaves the other table usable.
 */
#include "platform/glib_api.h"

#include "platform/shared_library.h"

namespace kestrova::platform {

namespace {

LoadedApi<SecretApi> load_secret() {
    LoadedApi<SecretApi> l;
    SharedLibrary lib("libsecret-1.so.0");
    SecretApi& a = l.api;
    // GLib's functions are found through libsecret, which depends on it.
    l.ok = lib.resolve("secret_password_lookup_nonpageable_sync", a.password_lookup_nonpageable_sync) &&
           lib.resolve("secret_password_store_sync", a.password_store_sync) &&
           lib.resolve("secret_password_free", a.password_free) &&
           lib.resolve("g_base64_encode", a.base64_encode) &&
           lib.resolve("g_base64_decode", a.base64_decode) && lib.resolve("g_free", a.free) &&
           lib.resolve("g_error_free", a.error_free);
    // The && chain stops at the first name that fails, so no later lookup runs before the error is
    // read; the pointers after it stay unfilled.
    if (!l.ok) l.why = lib.error();
    return l;
}

LoadedApi<GioApi> load_gio() {
    LoadedApi<GioApi> l;
    SharedLibrary lib("libgio-2.0.so.0");
    GioApi& a = l.api;
    // g_object_unref lives in GObject and g_error_free in GLib, both dependencies of GIO.
    l.ok = lib.resolve("g_file_new_for_path", a.file_new_for_path) &&
           lib.resolve("g_file_trash", a.file_trash) &&
           lib.resolve("g_object_unref", a.object_unref) &&
           lib.resolve("g_error_free", a.error_free);
    if (!l.ok) l.why = lib.error();
    return l;
}

}  // namespace

const SecretApi* secret_api(std::string* why) {
    // Concurrent first callers wait for one load; a failed result is kept too, so later calls
    // don't retry.
    static const LoadedApi<SecretApi> loaded = load_secret();
    return loaded.get(why);
}

const GioApi* gio_api(std::string* why) {
    static const LoadedApi<GioApi> loaded = load_gio();
    return loaded.get(why);
}

}  // namespace kestrova::platform
