// Connected cloud drives and their file, "cloud_tokens.json" in the application-support folder.
//
// The file holds the account list as compact JSON sealed by keychain_aes; it is never written
// in the clear. When sealing is impossible (no key store, a refused key) a save writes nothing
// and leaves the previous file as it was. Reading never fails: a missing, unreadable, foreign or
// tampered file is an empty list.
//
// All functions are synchronous and may run on any thread (the user-interface thread on
// connect and disconnect, workers after a token refresh). Within this process the file
// operations run one at a time, so save_updated_token's read-modify-write never loses another
// thread's save; between processes the last writer wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/keychain_aes.h"

namespace kestrova::cloud::accounts {

// Every per-provider table is indexed in this order.
enum class CloudProvider : uint8_t { GoogleDrive, Dropbox, OneDrive, ICloud };

inline constexpr std::array<CloudProvider, 4> ALL_PROVIDERS = {
    CloudProvider::GoogleDrive, CloudProvider::Dropbox, CloudProvider::OneDrive,
    CloudProvider::ICloud};

// "GoogleDrive", "Dropbox", "OneDrive", "ICloud": the name in the file.
std::string_view serialized_name(CloudProvider p);
// "Google Drive", "Dropbox", "OneDrive", "iCloud Drive": shown on cards and in scan titles,
// never translated.
std::string_view provider_display_name(CloudProvider p);
// The provider whose serialized name is exactly name.
std::optional<CloudProvider> provider_from_serialized(std::string_view name);

// One connected account; a plain value.
struct CloudAccount {
    CloudProvider provider = CloudProvider::GoogleDrive;
    // As the provider reported it at sign-in (or the provider's display name); "iCloud Drive"
    // for iCloud Drive.
    std::string display_name;
    std::string access_token;  // bearer token; "local" for iCloud Drive
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_at;  // Unix seconds when access_token stops working

    friend bool operator==(const CloudAccount&, const CloudAccount&) = default;
};

// Two records are the same account when provider and display_name are equal.
bool same_account(const CloudAccount& a, const CloudAccount& b);

// The provider's display name, a space and display_name in parentheses, e.g.
// "Dropbox (ann@example.com)": the card title and the scan root of the account's tree.
std::string account_title(const CloudAccount& a);

inline constexpr std::string_view TOKENS_FILE_NAME = "cloud_tokens.json";

// The standard-error line (without its line break) of a save that could not seal.
inline constexpr std::string_view SEALING_FAILED_LINE =
    "[Kestrova] cloud token sealing failed — not persisting tokens in plaintext";

// dir joined with "cloud_tokens.json".
std::string tokens_path(std::string_view dir);

// The plaintext form: a compact JSON array with one object per account, keys "provider",
// "display_name", "access_token", "refresh_token" (string or null), "expires_at" (integer or
// null) in that order. None when a text is not valid UTF-8 (JSON cannot hold it).
std::optional<std::string> serialize_accounts(const std::vector<CloudAccount>& list);

// The list a plaintext holds: a JSON array of objects whose keys may come in any order.
// "refresh_token" and "expires_at" may be missing or null; unknown keys are skipped. None
// when anything else is off: not an array, an element not an object, "provider",
// "display_name" or "access_token" missing or not a string, an unknown provider name, a
// refresh token that is not a string, an expiry that is not a non-negative integer.
std::optional<std::vector<CloudAccount>> parse_accounts(std::string_view text);

// The accounts in dir/cloud_tokens.json. The sealed file is opened with the store's key; a
// file that does not unseal is read as the plaintext list of older versions and, when that
// list is not empty, saved again at once, sealed. Anything unreadable gives an empty list.
std::vector<CloudAccount> load_accounts(std::string_view dir, keychain_aes::KeyStore& store);
// The same for utils::support_dir() and the system key store.
std::vector<CloudAccount> load_accounts();

// Writes the whole list, sealed, to dir/cloud_tokens.json, creating dir and its parents.
// The file is replaced through platform::replace_file (a fresh owner-only temporary file
// beside it, then a rename), so it always holds either the old or the new list; a symbolic
// link at its name is replaced, never written through. When sealing fails, prints SEALING_FAILED_LINE to standard
// error and writes nothing; a list that cannot be serialized writes nothing either. Write
// errors are dropped: the caller's in-memory list stays usable.
void save_accounts(const std::vector<CloudAccount>& list, std::string_view dir,
                   keychain_aes::KeyStore& store);
void save_accounts(const std::vector<CloudAccount>& list);

// Loads the stored list, puts account in place of the stored account with the same identity
// (keeping its position) or appends it, and saves the list.
void save_updated_token(const CloudAccount& account, std::string_view dir,
                        keychain_aes::KeyStore& store);
void save_updated_token(const CloudAccount& account);

}  // namespace kestrova::cloud::accounts
