/*
 * Seals and opens small byte strings with AES-256-GCM, using a key fetched from a KeyStore for
 * each call. protect and unprotect both go through obtain_key, but only protect lets it create a
 * key; gcm_encrypt and gcm_decrypt then do the cipher work through the crypto_api table. The
 * fetched key is wiped on every way out by WipeOnExit, and a failed step gives an empty optional,
 * not partial output. The overloads without a store use the process-wide Secret Service one.
 */
#include "core/cloud/keychain_aes.h"

#include <climits>
#include <cstring>
#include <memory>

#include "core/cloud/crypto_api.h"

#include "platform/secret_store.h"

namespace kestrova::cloud::keychain_aes {

namespace {

constexpr std::string_view KEY_LABEL = "Kestrova cloud tokens key";

class SecretServiceKeyStore final : public KeyStore {
public:
    KeyLookup get(Bytes& out) override {
        switch (platform::secret_lookup(KEY_SERVICE, KEY_ACCOUNT, out)) {
            case platform::SecretLookup::Found:
                return KeyLookup::Found;
            case platform::SecretLookup::Missing:
                return KeyLookup::Missing;
            case platform::SecretLookup::Failed:
                break;
        }
        // Any answer other than Found or Missing ends up as Failed, which keeps obtain_key from
        // replacing a key that may still exist.
        return KeyLookup::Failed;
    }
    bool put(std::span<const uint8_t> key) override {
        return platform::secret_store(KEY_SERVICE, KEY_ACCOUNT, KEY_LABEL, key);
    }
};

// Zeroes a buffer when it goes out of scope, whichever way the function leaves.
class WipeOnExit {
public:
    // Holds a reference, so the buffer must be declared before this object: locals are destroyed
    // in reverse order, and the wipe then runs while the buffer still exists.
    explicit WipeOnExit(Bytes& bytes) : bytes_(bytes) {}
    ~WipeOnExit() { wipe(bytes_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Bytes& bytes_;
};

// Made only once libcrypto has loaded.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { crypto_api()->cipher_ctx_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL takes these lengths as int; a larger size would change value in the cast, so the callers
// refuse it.
bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// Whether key now holds the store's 32-byte key. With create, a missing key or one of another
// length is replaced by a fresh one; a store that cannot be read is left alone.
bool obtain_key(KeyStore& store, bool create, Bytes& key) {
    key.clear();
    const KeyLookup found = store.get(key);
    if (found == KeyLookup::Found && key.size() == KEY_BYTES) return true;
    // Wipe before clear: clear sets the size to 0, after which wipe would have nothing to cover.
    // This also removes an item of the wrong length.
    wipe(key);
    key.clear();
    if (!create || found == KeyLookup::Failed) return false;
    const CryptoApi* crypto = crypto_api();
    if (!crypto) return false;
    key.resize(KEY_BYTES);
    // The new key must be stored before anything is sealed with it, since a seal under a key that
    // was never stored could not be opened later. If either step fails, the key is discarded.
    if (crypto->rand_bytes(key.data(), static_cast<int>(key.size())) != 1 || !store.put(key)) {
        wipe(key);
        key.clear();
        return false;
    }
    return true;
}

// out = ciphertext | tag for plaintext under key and nonce.
bool gcm_encrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                 std::span<const uint8_t> plaintext, uint8_t* out) {
    // out must have room for plaintext.size() + TAG_BYTES bytes, as protect arranges. On failure
    // it may be partly written, and the caller has to wipe it.
    const CryptoApi* crypto = crypto_api();
    if (!crypto || !fits_int(plaintext.size())) return false;
    const CipherCtx ctx(crypto->cipher_ctx_new());
    if (!ctx) return false;
    int len = 0;
    // Initialised in two steps: the cipher has to be chosen before the nonce length can be set,
    // and that length has to be set before the nonce itself is passed.
    if (crypto->encrypt_init(ctx.get(), crypto->aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        crypto->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        crypto->encrypt_init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return false;
    }
    int written = 0;
    if (!plaintext.empty()) {
        if (crypto->encrypt_update(ctx.get(), out, &len, plaintext.data(),
                              static_cast<int>(plaintext.size())) != 1) {
            return false;
        }
        written = len;
    }
    if (crypto->encrypt_final(ctx.get(), out + written, &len) != 1) return false;
    written += len;
    if (static_cast<size_t>(written) != plaintext.size()) return false;
    // The tag exists only after encrypt_final. At this point written equals the plaintext's
    // length, so the tag lands directly behind the ciphertext.
    return crypto->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_BYTES),
                               out + written) == 1;
}

// plaintext of ciphertext under key and nonce when tag authenticates it.
bool gcm_decrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                 std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag,
                 Bytes& plaintext) {
    const CryptoApi* crypto = crypto_api();
    if (!crypto || !fits_int(ciphertext.size())) return false;
    const CipherCtx ctx(crypto->cipher_ctx_new());
    if (!ctx) return false;
    if (crypto->decrypt_init(ctx.get(), crypto->aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        crypto->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        crypto->decrypt_init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return false;
    }
    // From here until decrypt_final succeeds the buffer may hold unauthenticated bytes, so a
    // caller that gets false must wipe it.
    plaintext.resize(ciphertext.size());
    int len = 0;
    int written = 0;
    if (!ciphertext.empty()) {
        if (crypto->decrypt_update(ctx.get(), plaintext.data(), &len, ciphertext.data(),
                              static_cast<int>(ciphertext.size())) != 1) {
            return false;
        }
        written = len;
    }
    // OpenSSL takes a non-const pointer but only reads the tag.
    if (crypto->cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<uint8_t*>(tag.data())) != 1) {
        return false;
    }
    if (crypto->decrypt_final(ctx.get(), plaintext.data() + written, &len) != 1) return false;
    return static_cast<size_t>(written + len) == ciphertext.size();
}

}  // namespace

MemoryKeyStore::~MemoryKeyStore() {
    if (key) wipe(*key);
}

KeyLookup MemoryKeyStore::get(Bytes& out) {
    out.clear();
    if (fail_get) return KeyLookup::Failed;
    if (!key) return KeyLookup::Missing;
    out = *key;
    return KeyLookup::Found;
}

bool MemoryKeyStore::put(std::span<const uint8_t> bytes) {
    if (fail_put) return false;
    // The old bytes are zeroed first, because emplace would free their memory without clearing it.
    if (key) wipe(*key);
    key.emplace(bytes.begin(), bytes.end());
    ++puts;
    return true;
}

KeyStore& system_key_store() {
    static SecretServiceKeyStore store;
    return store;
}

void wipe(std::span<uint8_t> bytes) {
    // explicit_bzero is used because a plain memset on a buffer about to be freed may be optimised
    // away.
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::span<char> bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

std::optional<Bytes> protect(std::span<const uint8_t> plaintext, KeyStore& store) {
    Bytes key;
    const WipeOnExit wipe_key(key);
    if (!obtain_key(store, /*create=*/true, key)) return std::nullopt;

    // Sized once for the whole seal: 5 bytes of plaintext give 12 + 5 + 16 = 33 bytes, with the
    // nonce at 0, the ciphertext at 12 and the tag at 17.
    Bytes sealed(NONCE_BYTES + plaintext.size() + TAG_BYTES);
    const CryptoApi* crypto = crypto_api();  // loaded by obtain_key already
    // The nonce is drawn straight into the front of the seal. It must be new for each seal, since
    // repeating one under the same key breaks GCM's protection.
    if (!crypto || crypto->rand_bytes(sealed.data(), static_cast<int>(NONCE_BYTES)) != 1)
        return std::nullopt;
    const std::span<const uint8_t> nonce(sealed.data(), NONCE_BYTES);
    if (!gcm_encrypt(key, nonce, plaintext, sealed.data() + NONCE_BYTES)) {
        wipe(sealed);  // may hold a partial ciphertext; nothing of it leaves
        return std::nullopt;
    }
    return sealed;
}

std::optional<Bytes> protect(std::span<const uint8_t> plaintext) {
    return protect(plaintext, system_key_store());
}

std::optional<Bytes> unprotect(std::span<const uint8_t> sealed, KeyStore& store) {
    // This check also keeps the unsigned subtraction below from wrapping round to a huge length.
    if (sealed.size() < MIN_SEALED_BYTES) return std::nullopt;
    Bytes key;
    const WipeOnExit wipe_key(key);
    if (!obtain_key(store, /*create=*/false, key)) return std::nullopt;

    // The ciphertext's length: a 33-byte seal gives 33 - 28 = 5, so bytes 0-11 are the nonce,
    // 12-16 the ciphertext and 17-32 the tag. With 28 bytes n is 0, and only the tag is checked.
    const size_t n = sealed.size() - MIN_SEALED_BYTES;
    Bytes plaintext;
    if (!gcm_decrypt(key, sealed.subspan(0, NONCE_BYTES), sealed.subspan(NONCE_BYTES, n),
                     sealed.subspan(NONCE_BYTES + n, TAG_BYTES), plaintext)) {
        wipe(plaintext);  // unauthenticated output is never handed out
        return std::nullopt;
    }
    return plaintext;
}

std::optional<Bytes> unprotect(std::span<const uint8_t> sealed) {
    return unprotect(sealed, system_key_store());
}

}  // namespace kestrova::cloud::keychain_aes
