// Sealing of small secrets with AES-256-GCM under a key kept in the user's key store.
//
// Sealed form: 12-byte nonce | ciphertext (as long as the plaintext) | 16-byte tag, no
// associated data; every seal draws a fresh nonce. The 32-byte key lives in a KeyStore (the
// desktop's Secret Service in the application, memory in tests) and is never written to disk
// by this module. Functions are synchronous and may run on any thread; a KeyStore is used by
// one call at a time unless its implementation says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova::cloud::keychain_aes {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t KEY_BYTES = 32;
inline constexpr size_t NONCE_BYTES = 12;
inline constexpr size_t TAG_BYTES = 16;
// A seal of the empty plaintext; anything shorter cannot be a seal.
inline constexpr size_t MIN_SEALED_BYTES = NONCE_BYTES + TAG_BYTES;

// Where the key item lives in the store.
inline constexpr std::string_view KEY_SERVICE = "Kestrova";
inline constexpr std::string_view KEY_ACCOUNT = "cloud_tokens_key";

enum class KeyLookup : uint8_t {
    Found,    // the store holds an item (of any length; the caller checks it)
    Missing,  // the store answered and holds no item
    Failed,   // the store could not answer (no service, locked, refused)
};

// The one key item (KEY_SERVICE, KEY_ACCOUNT) of a key store.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // On Found, out holds the item's bytes; otherwise out is left empty.
    virtual KeyLookup get(Bytes& out) = 0;
    // Adds the item or replaces its bytes; returns whether it was stored.
    virtual bool put(std::span<const uint8_t> key) = 0;
};

// A store in memory, for tests. It can be told to fail, and counts writes.
class MemoryKeyStore final : public KeyStore {
public:
    ~MemoryKeyStore() override;
    KeyLookup get(Bytes& out) override;
    bool put(std::span<const uint8_t> key) override;

    std::optional<Bytes> key;  // the item, if any
    bool fail_get = false;     // get answers Failed
    bool fail_put = false;     // put refuses
    int puts = 0;              // successful puts
};

// The desktop's Secret Service: the item with attributes service = KEY_SERVICE and
// account = KEY_ACCOUNT, whose secret is the key in Base64. Thread-safe.
KeyStore& system_key_store();

// Overwrites bytes with zeros in a way the compiler keeps.
void wipe(std::span<uint8_t> bytes);
void wipe(std::span<char> bytes);

// Seals plaintext. Takes the store's key when it holds exactly 32 bytes; when it holds none,
// or an item of another length, makes a new random key and stores it first. Absent when the
// store cannot be read or written, the random source fails, or encryption fails. A store that
// cannot be read is never given a new key: that would make every earlier seal unreadable.
std::optional<Bytes> protect(std::span<const uint8_t> plaintext, KeyStore& store);
std::optional<Bytes> protect(std::span<const uint8_t> plaintext);

// The plaintext of a seal. Absent when sealed is shorter than MIN_SEALED_BYTES, the store has
// no 32-byte key (a key is never created here), or authentication fails (wrong key, changed
// bytes). The caller wipes the plaintext when done with it.
std::optional<Bytes> unprotect(std::span<const uint8_t> sealed, KeyStore& store);
std::optional<Bytes> unprotect(std::span<const uint8_t> sealed);

}  // namespace kestrova::cloud::keychain_aes
