// Secrets kept by the desktop's Secret Service (GNOME Keyring, KWallet...) through libsecret.
//
// An item is found by its two attributes, "service" and "account"; its secret is the Base64
// text of the stored bytes. Calls are synchronous D-Bus round trips and may block while the
// desktop asks the user to unlock the keyring; they may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrova::platform {

enum class SecretLookup : uint8_t {
    Found,    // an item matched; its bytes were returned
    Missing,  // the service answered and holds no such item
    Failed,   // no Secret Service, a locked keyring the user did not open, or another error
};

// The bytes of the item (service, account). On Found, out holds them; a secret that is not
// canonical Base64 comes back as no bytes, so a caller checking the length treats it as bad.
// out is wiped and cleared first in every case.
SecretLookup secret_lookup(std::string_view service, std::string_view account,
                           std::vector<uint8_t>& out);

// Adds the item (service, account) to the default collection with the given label, or replaces
// the secret of the one already there. Returns whether the service stored it.
bool secret_store(std::string_view service, std::string_view account, std::string_view label,
                  std::span<const uint8_t> bytes);

}  // namespace kestrova::platform
