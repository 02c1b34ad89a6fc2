#include "platform/glib_api.h"

#include "platform/shared_library.h"

namespace kestrova::platform {

namespace {

template <typename Api>
struct Loaded {
    Api api{};
    bool ok = false;
    std::string why;
};

Loaded<SecretApi> load_secret() {
    Loaded<SecretApi> l;
    SharedLibrary lib("libsecret-1.so.0");
    SecretApi& a = l.api;
    // GLib's functions are found through libsecret, which depends on it.
    l.ok = lib.resolve("secret_password_lookup_nonpageable_sync", a.password_lookup_nonpageable_sync) &&
           lib.resolve("secret_password_store_sync", a.password_store_sync) &&
           lib.resolve("secret_password_free", a.password_free) &&
           lib.resolve("g_base64_encode", a.base64_encode) &&
           lib.resolve("g_base64_decode", a.base64_decode) && lib.resolve("g_free", a.free) &&
           lib.resolve("g_error_free", a.error_free);
    if (!l.ok) l.why = lib.error();
    return l;
}

Loaded<GioApi> load_gio() {
    Loaded<GioApi> l;
    SharedLibrary lib("libgio-2.0.so.0");
    GioApi& a = l.api;
    l.ok = lib.resolve("g_file_new_for_path", a.file_new_for_path) &&
           lib.resolve("g_file_trash", a.file_trash) &&
           lib.resolve("g_object_unref", a.object_unref) &&
           lib.resolve("g_error_free", a.error_free);
    if (!l.ok) l.why = lib.error();
    return l;
}

template <typename Api>
const Api* table(const Loaded<Api>& l, std::string* why) {
    if (l.ok) return &l.api;
    if (why) *why = l.why;
    return nullptr;
}

}  // namespace

const SecretApi* secret_api(std::string* why) {
    static const Loaded<SecretApi> loaded = load_secret();
    return table(loaded, why);
}

const GioApi* gio_api(std::string* why) {
    static const Loaded<GioApi> loaded = load_gio();
    return table(loaded, why);
}

}  // namespace kestrova::platform
