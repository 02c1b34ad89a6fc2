/*
 * Keeps byte strings in the Secret Service as Base64 text and reads them back. Both entry points
 * first fetch the libsecret function table and fail when there is none, then name the item by the
 * same schema and attribute pair, so that what secret_store writes is what secret_lookup finds.
 * Plain and encoded copies made on the way are wiped before they are freed.
 */
#include "platform/secret_store.h"

#include <cstring>
#include <string>

#include "platform/glib_api.h"

namespace kestrova::platform {

namespace {

// Matched by attributes only, so an item made by another tool (secret-tool, say) with the same
// service and account is the same item.
const SecretSchema* generic_schema() {
    // The entry with the null name ends the attribute list.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

void wipe(void* p, size_t n) {
    // explicit_bzero is not optimised away, as a memset just before a free may be. The guard
    // admits the null data() an empty vector may have.
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}

void wipe_and_clear(std::vector<uint8_t>& bytes) {
    // Wiped before clear(), which only sets the size to zero and leaves the old bytes in the
    // buffer.
    wipe(bytes.data(), bytes.size());
    bytes.clear();
}

// g_base64_decode skips characters outside the alphabet; only text that encodes back to
// itself is taken as Base64.
bool decode_canonical(const SecretApi& api, const char* text, std::vector<uint8_t>& out) {
    gsize len = 0;
    guchar* raw = api.base64_decode(text, &len);
    if (raw == nullptr) return false;
    gchar* again = api.base64_encode(raw, len);
    // "QUI=" decodes to the two bytes "AB" and encodes back to itself. With a line break inside,
    // it decodes to the same bytes but no longer matches, so out stays as it was.
    const bool canonical = again != nullptr && std::strcmp(again, text) == 0;
    if (canonical) out.assign(raw, raw + len);
    wipe(raw, len);
    api.free(raw);
    if (again != nullptr) {
        wipe(again, std::strlen(again));
        api.free(again);
    }
    return canonical;
}

}  // namespace

SecretLookup secret_lookup(std::string_view service, std::string_view account,
                           std::vector<uint8_t>& out) {
    wipe_and_clear(out);
    const SecretApi* api = secret_api();
    if (!api) return SecretLookup::Failed;
    // A string_view need not end in a zero byte; these copies give libsecret its C strings.
    const std::string service_z(service);
    const std::string account_z(account);
    GError* error = nullptr;
    // Non-pageable memory, wiped by secret_password_free.
    gchar* secret = api->password_lookup_nonpageable_sync(
        generic_schema(), nullptr, &error, "service", service_z.c_str(), "account",
        account_z.c_str(), nullptr);
    // A null secret alone cannot tell a missing item from a failed call, so the error is looked at
    // first.
    if (error != nullptr) {
        api->error_free(error);
        if (secret != nullptr) api->password_free(secret);
        return SecretLookup::Failed;
    }
    if (secret == nullptr) return SecretLookup::Missing;
    if (!decode_canonical(*api, secret, out)) wipe_and_clear(out);
    api->password_free(secret);
    return SecretLookup::Found;
}

bool secret_store(std::string_view service, std::string_view account, std::string_view label,
                  std::span<const uint8_t> bytes) {
    const SecretApi* api = secret_api();
    if (!api) return false;
    const std::string service_z(service);
    const std::string account_z(account);
    const std::string label_z(label);
    gchar* encoded = api->base64_encode(bytes.data(), bytes.size());
    if (encoded == nullptr) return false;
    GError* error = nullptr;
    const gboolean stored = api->password_store_sync(
        generic_schema(), SECRET_COLLECTION_DEFAULT, label_z.c_str(), encoded, nullptr, &error,
        "service", service_z.c_str(), "account", account_z.c_str(), nullptr);
    // Done before the result is examined, so the failure path leaves no encoded secret behind
    // either.
    wipe(encoded, std::strlen(encoded));
    api->free(encoded);
    if (error != nullptr) {
        api->error_free(error);
        return false;
    }
    return stored != FALSE;
}

}  // namespace kestrova::platform
