#pragma once
// libsecret and GIO, opened on first use instead of linked (see platform/shared_library.h):
// only the keyring (cloud sign-in) and Move to Trash need them.
//
// Each table is loaded by its first call (libsecret-1.so.0, libgio-2.0.so.0; GLib comes with
// either) and stays; nullptr, with `why` set, when the library cannot be had. Thread-safe.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

namespace kestrova::platform {

struct SecretApi {
    decltype(&::secret_password_lookup_nonpageable_sync) password_lookup_nonpageable_sync;
    decltype(&::secret_password_store_sync) password_store_sync;
    decltype(&::secret_password_free) password_free;
    decltype(&::g_base64_encode) base64_encode;
    decltype(&::g_base64_decode) base64_decode;
    decltype(&::g_free) free;
    decltype(&::g_error_free) error_free;
};

struct GioApi {
    decltype(&::g_file_new_for_path) file_new_for_path;
    decltype(&::g_file_trash) file_trash;
    decltype(&::g_object_unref) object_unref;
    decltype(&::g_error_free) error_free;
};

const SecretApi* secret_api(std::string* why = nullptr);
const GioApi* gio_api(std::string* why = nullptr);

}  // namespace kestrova::platform
