#pragma once
// libcrypto (OpenSSL), opened on first use instead of linked: only the cloud sign-in (random
// state and PKCE) and the sealing of stored tokens need it, so a scan and the window's start
// do not load it (see platform/shared_library.h).
//
// The first call opens libcrypto.so.3 and resolves the functions below; later calls return
// the same table. When the library is missing, every call returns nullptr and `why` says what
// failed. Thread-safe.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

namespace kestrova::cloud {

struct CryptoApi {
    decltype(&::RAND_bytes) rand_bytes;
    decltype(&::EVP_Digest) digest;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_aes_256_gcm) aes_256_gcm;
    decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
    decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
    decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl;
    decltype(&::EVP_EncryptInit_ex) encrypt_init;
    decltype(&::EVP_EncryptUpdate) encrypt_update;
    decltype(&::EVP_EncryptFinal_ex) encrypt_final;
    decltype(&::EVP_DecryptInit_ex) decrypt_init;
    decltype(&::EVP_DecryptUpdate) decrypt_update;
    decltype(&::EVP_DecryptFinal_ex) decrypt_final;
};

// The loaded library, or nullptr (with *why, when given, set to the reason).
const CryptoApi* crypto_api(std::string* why = nullptr);

}  // namespace kestrova::cloud
