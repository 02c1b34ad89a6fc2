/*
 * Opens libcrypto.so.3 at run time and gathers the functions used for random bytes, digests and
 * AES-GCM into one table of pointers. load runs once, as the initialiser of a static in
 * crypto_api, and later calls read the stored result, so a failed load is not tried again.
 */
#include "core/cloud/crypto_api.h"

#include "platform/shared_library.h"

namespace kestrova::cloud {

namespace {

platform::LoadedApi<CryptoApi> load() {
    platform::LoadedApi<CryptoApi> l;
    platform::SharedLibrary lib("libcrypto.so.3");
    CryptoApi& a = l.api;
    // The && chain stops at the first name that does not resolve, which leaves the remaining
    // pointers unresolved.
    l.ok = lib.resolve("RAND_bytes", a.rand_bytes) && lib.resolve("EVP_Digest", a.digest) &&
           lib.resolve("EVP_sha256", a.sha256) && lib.resolve("EVP_aes_256_gcm", a.aes_256_gcm) &&
           lib.resolve("EVP_CIPHER_CTX_new", a.cipher_ctx_new) &&
           lib.resolve("EVP_CIPHER_CTX_free", a.cipher_ctx_free) &&
           lib.resolve("EVP_CIPHER_CTX_ctrl", a.cipher_ctx_ctrl) &&
           lib.resolve("EVP_EncryptInit_ex", a.encrypt_init) &&
           lib.resolve("EVP_EncryptUpdate", a.encrypt_update) &&
           lib.resolve("EVP_EncryptFinal_ex", a.encrypt_final) &&
           lib.resolve("EVP_DecryptInit_ex", a.decrypt_init) &&
           lib.resolve("EVP_DecryptUpdate", a.decrypt_update) &&
           lib.resolve("EVP_DecryptFinal_ex", a.decrypt_final);
    if (!l.ok) l.why = lib.error();
    return l;
}

}  // namespace

const CryptoApi* crypto_api(std::string* why) {
    static const platform::LoadedApi<CryptoApi> loaded = load();
    return loaded.get(why);
}

}  // namespace kestrova::cloud
