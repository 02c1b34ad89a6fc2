#include "core/cloud/crypto_api.h"

#include "platform/shared_library.h"

namespace kestrova::cloud {

namespace {

struct Loaded {
    CryptoApi api{};
    bool ok = false;
    std::string why;
};

Loaded load() {
    Loaded l;
    platform::SharedLibrary lib("libcrypto.so.3");
    CryptoApi& a = l.api;
    bool ok = lib.resolve("RAND_bytes", a.rand_bytes);
    ok &= lib.resolve("EVP_Digest", a.digest);
    ok &= lib.resolve("EVP_sha256", a.sha256);
    ok &= lib.resolve("EVP_aes_256_gcm", a.aes_256_gcm);
    ok &= lib.resolve("EVP_CIPHER_CTX_new", a.cipher_ctx_new);
    ok &= lib.resolve("EVP_CIPHER_CTX_free", a.cipher_ctx_free);
    ok &= lib.resolve("EVP_CIPHER_CTX_ctrl", a.cipher_ctx_ctrl);
    ok &= lib.resolve("EVP_EncryptInit_ex", a.encrypt_init);
    ok &= lib.resolve("EVP_EncryptUpdate", a.encrypt_update);
    ok &= lib.resolve("EVP_EncryptFinal_ex", a.encrypt_final);
    ok &= lib.resolve("EVP_DecryptInit_ex", a.decrypt_init);
    ok &= lib.resolve("EVP_DecryptUpdate", a.decrypt_update);
    ok &= lib.resolve("EVP_DecryptFinal_ex", a.decrypt_final);
    if (!ok) {
        l.why = lib.error();
        return l;
    }
    l.ok = true;
    return l;
}

}  // namespace

const CryptoApi* crypto_api(std::string* why) {
    static const Loaded loaded = load();  // thread-safe once
    if (!loaded.ok) {
        if (why) *why = loaded.why;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace kestrova::cloud
